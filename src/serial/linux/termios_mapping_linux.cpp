#include "serial/linux/termios_mapping_linux.h"

#include <array>
#include <utility>

namespace vexto {

namespace {

constexpr std::array<std::pair<int, unsigned>, 12> kRateConstants{{
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
}};

constexpr tcflag_t kInputRateMask = CBAUD << IBSHIFT;

}  // namespace

bool applyBaudRate(termios2& t, int bitsPerSecond) {
    if (bitsPerSecond <= 0) {
        return false;
    }
    tcflag_t code = BOTHER;
    for (const auto& [rate, constant] : kRateConstants) {
        if (rate == bitsPerSecond) {
            code = constant;
            break;
        }
    }
    t.c_cflag &= ~(CBAUD | kInputRateMask);
    // The input rate carries the same code, so both directions run at one rate.
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ospeed = static_cast<speed_t>(bitsPerSecond);
    t.c_ispeed = static_cast<speed_t>(bitsPerSecond);
    return true;
}

void applyDataBits(termios2& t, TDataBits bits) {
    static constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
    t.c_cflag &= ~CSIZE;
    t.c_cflag |= kSizes.at(static_cast<std::size_t>(bits));
}

void applyParity(termios2& t, TParityBits parity) {
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
        case prNone:
            break;
        case prOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case prEven:
            t.c_cflag |= PARENB;
            break;
        // With CMSPAR the parity bit is sticky: PARODD makes it 1 (mark), else 0 (space).
        case prMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case prSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
}

void applyStopBits(termios2& t, TStopBits stopBits) {
    // Linux has no 1.5 stop bits; 2 is the nearest it can do, and a receiver
    // expecting 1.5 accepts it.
    if (stopBits == sbOneStopBit) {
        t.c_cflag &= ~CSTOPB;
    } else {
        t.c_cflag |= CSTOPB;
    }
}

void applyParityCheck(termios2& t, const TComParity& parity) {
    // Linux cannot substitute Parity.ReplaceChar: with INPCK a byte that fails
    // the check is read as 0x00, the nearest it has to a replacement.
    if (parity.Check) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~INPCK;
    }
    t.c_iflag &= ~(IGNPAR | PARMRK);
}

void applyFlowControl(termios2& t, const TComFlowControl& flow) {
    // One flag covers both directions on Linux: RTS is dropped when our
    // receive queue fills and sending waits for CTS. DSR gating, DTR
    // handshake and TxContinueOnXoff have no equivalent.
    if (flow.ControlRTS == rtsHandshake || flow.OutCTSFlow) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~CRTSCTS;
    }
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flow.XonXoffOut) {
        t.c_iflag |= IXON;
    }
    if (flow.XonXoffIn) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(flow.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(flow.XoffChar);
}

void applyRawMode(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // CLOCAL: a dropped carrier must not hang the line up. HUPCL would drop
    // DTR at close behind the flow settings' back.
    t.c_cflag &= ~HUPCL;
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1 makes an empty non-blocking read fail with EAGAIN, so a read of
    // 0 bytes can only mean the device has hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool buildLineTermios(termios2& t, const PortSettings& settings) {
    termios2 next = t;
    if (!applyBaudRate(next, EffectiveBaudRate(settings))) {
        return false;
    }
    applyRawMode(next);
    applyDataBits(next, settings.DataBits);
    applyParity(next, settings.Parity.Bits);
    applyStopBits(next, settings.StopBits);
    applyParityCheck(next, settings.Parity);
    applyFlowControl(next, settings.FlowControl);
    // DiscardNull and EventChar have no termios equivalent: NUL bytes always
    // stay in the data, and the event character is not watched for.
    t = next;
    return true;
}

ModemOutputs modemOutputsFor(const TComFlowControl& flow) {
    ModemOutputs out;
    // Linux has no DTR handshake; the line is held on as the nearest.
    out.dtr = flow.ControlDTR != dtrDisable;
    // Under rtsHandshake the driver moves RTS itself; it starts raised.
    // rtsToggle (RTS up only while sending) has no termios equivalent; the
    // line rests low as it would between transmissions.
    out.rts = flow.ControlRTS == rtsEnable || flow.ControlRTS == rtsHandshake;
    return out;
}

}  // namespace vexto
