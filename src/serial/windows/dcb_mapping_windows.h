#pragma once

// Windows only: PortSettings to DCB fields, as pure functions so tests can check them without
// a device.
#include <windows.h>

#include "serial/port_settings.h"

namespace vexto {

/// The whole line: `current` with every field of `settings` applied (binary mode, the rate,
/// byte format, parity checking and replacement, flow control, DTR and RTS). False, leaving
/// `dcb` as it was, for a rate of 0 or less.
bool buildLineDcb(DCB& dcb, const PortSettings& settings);

/// The comm mask that WaitCommEvent waits on for `events`; EV_ERR is always in it, since a
/// wait without it stays pending after the device hangs up.
DWORD commMaskFor(TComEvents events, bool wantBytes);

/// The events of `mask` that a WaitCommEvent result `found` stands for.
TComEvents eventsFromCommMask(DWORD found, TComEvents mask);

/// Whether a Win32 error from a call on an open port means the device has gone away.
bool isGoneError(DWORD error);

}  // namespace vexto
