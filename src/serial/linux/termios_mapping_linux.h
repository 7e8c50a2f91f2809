#pragma once

// Linux only: PortSettings to termios2 bits, as pure functions so tests can
// check the bits without a device. <asm/termbits.h> clashes with glibc's
// <termios.h>; include this header only where <termios.h> is not used.
#include <asm/termbits.h>

#include "serial/port_settings.h"

namespace vexto {

/// Sets the output and input rate; a rate without a B-constant goes through
/// BOTHER. Returns false, leaving `t` as it was, for a rate of 0 or less
/// (on Linux speed 0 means "hang up").
bool applyBaudRate(termios2& t, int bitsPerSecond);
void applyDataBits(termios2& t, TDataBits bits);
void applyParity(termios2& t, TParityBits parity);
void applyStopBits(termios2& t, TStopBits stopBits);
/// Input parity checking as Parity.Check says.
void applyParityCheck(termios2& t, const TComParity& parity);
/// CRTSCTS, IXON/IXOFF and the XON/XOFF bytes.
void applyFlowControl(termios2& t, const TComFlowControl& flow);
/// Raw byte transfer with the receiver on and modem control lines ignored.
void applyRawMode(termios2& t);

/// The whole line: `current` with every field of `settings` applied.
/// False when the rate is refused.
bool buildLineTermios(termios2& t, const PortSettings& settings);

/// The levels the DTR and RTS outputs are driven to.
struct ModemOutputs {
    bool dtr = false;
    bool rts = false;
};
ModemOutputs modemOutputsFor(const TComFlowControl& flow);

}  // namespace vexto
