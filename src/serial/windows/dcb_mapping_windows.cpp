/*
 * Translates between the port's settings and events and the Win32 structures and bit masks for
 * them, without calling the device. buildLineDcb fills in a DCB, commMaskFor gives the mask to
 * wait with, and eventsFromCommMask reads the wait's result back through the same table.
 * isGoneError sorts error codes. Nothing is kept between calls.
 */
#include "serial/windows/dcb_mapping_windows.h"

#include <array>
#include <utility>

namespace vexto {

bool buildLineDcb(DCB& dcb, const PortSettings& settings) {
    const int rate = EffectiveBaudRate(settings);
    if (rate <= 0) {
        return false;
    }
    // Works on a copy, so that neither the early return nor an exception from at() leaves the
    // caller's DCB half changed. Fields not set here, such as XonLim and XoffLim, keep the
    // caller's values.
    DCB next = dcb;
    next.DCBlength = sizeof(DCB);
    next.BaudRate = static_cast<DWORD>(rate);
    // Windows supports nothing but binary transfers.
    next.fBinary = TRUE;
    // This table and those below are indexed by the enumerator's number, so their order must
    // follow the enumerations. at() throws for a number outside the table.
    static constexpr std::array<BYTE, 4> kSizes{5, 6, 7, 8};
    next.ByteSize = kSizes.at(static_cast<std::size_t>(settings.DataBits));
    static constexpr std::array<BYTE, 3> kStops{ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    next.StopBits = kStops.at(static_cast<std::size_t>(settings.StopBits));
    static constexpr std::array<BYTE, 5> kParities{NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY,
                                                   SPACEPARITY};
    next.Parity = kParities.at(static_cast<std::size_t>(settings.Parity.Bits));
    next.fParity = settings.Parity.Check ? TRUE : FALSE;
    next.fErrorChar = settings.Parity.Replace ? TRUE : FALSE;
    next.ErrorChar = static_cast<char>(settings.Parity.ReplaceChar);
    next.fNull = settings.DiscardNull ? TRUE : FALSE;

    const TComFlowControl& flow = settings.FlowControl;
    static constexpr std::array<DWORD, 4> kRts{RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE,
                                               RTS_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE};
    next.fRtsControl = kRts.at(static_cast<std::size_t>(flow.ControlRTS));
    static constexpr std::array<DWORD, 3> kDtr{DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE,
                                               DTR_CONTROL_HANDSHAKE};
    next.fDtrControl = kDtr.at(static_cast<std::size_t>(flow.ControlDTR));
    next.fOutxCtsFlow = flow.OutCTSFlow ? TRUE : FALSE;
    next.fOutxDsrFlow = flow.OutDSRFlow ? TRUE : FALSE;
    next.fDsrSensitivity = flow.DSRSensitivity ? TRUE : FALSE;
    next.fTXContinueOnXoff = flow.TxContinueOnXoff ? TRUE : FALSE;
    next.fOutX = flow.XonXoffOut ? TRUE : FALSE;
    next.fInX = flow.XonXoffIn ? TRUE : FALSE;
    next.XonChar = static_cast<char>(flow.XonChar);
    next.XoffChar = static_cast<char>(flow.XoffChar);
    // A line error must not stop reads and writes until ClearCommError: the watcher reports it.
    next.fAbortOnError = FALSE;
    dcb = next;
    return true;
}

namespace {

// Read in both directions. evRx80Full has no entry, so eventsFromCommMask does not return it.
constexpr std::array<std::pair<TComEvent, DWORD>, 9> kEventBits{{
    {evRxChar, EV_RXCHAR},
    {evTxEmpty, EV_TXEMPTY},
    {evRxFlag, EV_RXFLAG},
    {evRing, EV_RING},
    {evBreak, EV_BREAK},
    {evCTS, EV_CTS},
    {evDSR, EV_DSR},
    {evError, EV_ERR},
    {evRLSD, EV_RLSD},
}};

}  // namespace

DWORD commMaskFor(TComEvents events, bool wantBytes) {
    DWORD mask = EV_ERR;
    for (const auto& [event, bit] : kEventBits) {
        if (events.contains(event)) {
            mask |= bit;
        }
    }
    // evRx80Full is waited for through received bytes, as is `wantBytes`, even when evRxChar was
    // not asked for.
    if (wantBytes || events.contains(evRx80Full)) {
        mask |= EV_RXCHAR;
    }
    return mask;
}

TComEvents eventsFromCommMask(DWORD found, TComEvents mask) {
    TComEvents events;
    for (const auto& [event, bit] : kEventBits) {
        // The wait's mask can be wider than `mask`, so bits added by commMaskFor are filtered out
        // here. With only evCTS watched, a result of EV_CTS and EV_RXCHAR gives just evCTS.
        if ((found & bit) != 0 && mask.contains(event)) {
            events.insert(event);
        }
    }
    return events;
}

// Matches exact codes only. Any other error gives false, for example ERROR_OPERATION_ABORTED from
// a cancelled call, which says nothing about the device being gone.
bool isGoneError(DWORD error) {
    // What drivers and Wine answer once the device behind an open handle is gone: not ready,
    // bad command, general failure, broken pipe, device not connected, device removed.
    static constexpr std::array<DWORD, 7> kGone{
        ERROR_NOT_READY, ERROR_BAD_COMMAND,          ERROR_GEN_FAILURE,    ERROR_BROKEN_PIPE,
        ERROR_NO_DATA,   ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED,
    };
    for (const DWORD gone : kGone) {
        if (error == gone) {
            return true;
        }
    }
    return false;
}

}  // namespace vexto
