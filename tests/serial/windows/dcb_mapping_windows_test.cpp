/*
 * Checks the translation between the port settings and the Win32 serial structures. buildLineDcb
 * fills a DCB from PortSettings and returns false, with the rate untouched, when the rate is
 * unusable. commMaskFor turns the wanted events into a wait mask, and eventsFromCommMask turns the
 * reported bits back into events, limited to those asked for. isGoneError separates the loss of
 * the device from ordinary failures.
 */
#include "serial/windows/dcb_mapping_windows.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

// Everything but the length starts at zero, so a flag found set later was set by buildLineDcb.
DCB blank() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return dcb;
}

TEST(DcbMapping, ByteFormatAndRateReachTheirFields) {
    struct Case {
        TDataBits data;
        TStopBits stop;
        TParityBits parity;
        BYTE byteSize, stopBits, parityValue;
    };
    const Case cases[] = {
        {dbEight, sbOneStopBit, prNone, 8, ONESTOPBIT, NOPARITY},
        {dbSeven, sbTwoStopBits, prEven, 7, TWOSTOPBITS, EVENPARITY},
        {dbFive, sbOne5StopBits, prOdd, 5, ONE5STOPBITS, ODDPARITY},
        {dbSix, sbOneStopBit, prMark, 6, ONESTOPBIT, MARKPARITY},
        {dbEight, sbOneStopBit, prSpace, 8, ONESTOPBIT, SPACEPARITY},
    };
    for (const Case& c : cases) {
        PortSettings s;
        s.BaudRate = br115200;
        s.DataBits = c.data;
        s.StopBits = c.stop;
        s.Parity.Bits = c.parity;
        DCB dcb = blank();
        ASSERT_TRUE(buildLineDcb(dcb, s));
        EXPECT_EQ(dcb.BaudRate, 115200u);
        EXPECT_EQ(dcb.ByteSize, c.byteSize);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(dcb.Parity, c.parityValue);
        // Windows supports only binary mode, so fBinary has to be on.
        EXPECT_TRUE(dcb.fBinary);
        // With fAbortOnError set, the driver would stop all reads and writes after a line error
        // until ClearCommError is called.
        EXPECT_FALSE(dcb.fAbortOnError);
    }
}

TEST(DcbMapping, CustomRateIsTakenAndARateOfZeroLeavesTheDcbAlone) {
    PortSettings s;
    s.BaudRate = brCustom;
    s.CustomBaudRate = 250000;
    DCB dcb = blank();
    ASSERT_TRUE(buildLineDcb(dcb, s));
    EXPECT_EQ(dcb.BaudRate, 250000u);

    s.CustomBaudRate = 0;
    DCB untouched = blank();
    // A rate that is not zero is put in first, so the check below can tell a DCB left alone from
    // one that was written to.
    untouched.BaudRate = 4800;
    EXPECT_FALSE(buildLineDcb(untouched, s));
    EXPECT_EQ(untouched.BaudRate, 4800u);
}

TEST(DcbMapping, FlowControlPresetsDriveHandshakeAndModemOutputs) {
    PortSettings s;
    SetFlowControl(s.FlowControl, fcHardware);
    DCB dcb = blank();
    ASSERT_TRUE(buildLineDcb(dcb, s));
    // The DCB field is an unsigned bit field and the macro a signed int, so the cast keeps the
    // comparison between equal types.
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_TRUE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);

    SetFlowControl(s.FlowControl, fcSoftware);
    // The DCB still holds the hardware settings from the call before, so buildLineDcb must clear
    // fOutxCtsFlow and not only set new flags.
    ASSERT_TRUE(buildLineDcb(dcb, s));
    EXPECT_TRUE(dcb.fOutX);
    EXPECT_TRUE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);

    s.FlowControl.ControlDTR = dtrEnable;
    s.FlowControl.ControlRTS = rtsDisable;
    // Sets the fields directly, without a preset, to show that the DCB follows the single fields
    // and not the summary.
    s.FlowControl.XonXoffOut = s.FlowControl.XonXoffIn = false;
    ASSERT_TRUE(buildLineDcb(dcb, s));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
}

TEST(DcbMapping, ParityCheckReplacementAndNullDiscard) {
    PortSettings s;
    s.Parity = {prEven, true, true, '?'};
    s.DiscardNull = true;
    DCB dcb = blank();
    ASSERT_TRUE(buildLineDcb(dcb, s));
    EXPECT_TRUE(dcb.fParity);
    // Windows replaces a byte with a parity error by ErrorChar only when fErrorChar and fParity
    // are both set, so the two belong together.
    EXPECT_TRUE(dcb.fErrorChar);
    EXPECT_EQ(dcb.ErrorChar, '?');
    EXPECT_TRUE(dcb.fNull);
}

TEST(CommMask, ErrorsAreAlwaysWatchedAndResultsStayInsideTheMask) {
    // Errors are watched even when no event is asked for. The second argument adds EV_RXCHAR
    // although evRxChar is not in the set.
    EXPECT_EQ(commMaskFor(TComEvents(), false), static_cast<DWORD>(EV_ERR));
    EXPECT_EQ(commMaskFor(TComEvents(), true), static_cast<DWORD>(EV_ERR | EV_RXCHAR));
    const DWORD all = commMaskFor(TComEvents::All(), false);
    for (const DWORD bit :
         {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK, EV_CTS, EV_DSR, EV_ERR, EV_RLSD}) {
        EXPECT_NE(all & bit, 0u) << bit;
    }
    TComEvents mask;
    mask.insert(evCTS);
    // Three bits are reported but only evCTS is in the mask, so DSR and ring are dropped.
    const TComEvents found = eventsFromCommMask(EV_CTS | EV_DSR | EV_RING, mask);
    EXPECT_TRUE(found.contains(evCTS));
    EXPECT_FALSE(found.contains(evDSR));
    EXPECT_FALSE(found.contains(evRing));
}

TEST(GoneErrors, DeviceLossIsGoneAndOrdinaryFailuresAreNot) {
    for (const DWORD gone : {ERROR_NOT_READY, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE,
                             ERROR_BROKEN_PIPE, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED}) {
        EXPECT_TRUE(isGoneError(gone)) << gone;
    }
    // ERROR_OPERATION_ABORTED is what a cancelled overlapped call reports, and ERROR_IO_PENDING
    // means it is still running. Treating either as a lost device would give up a working port.
    for (const DWORD other : {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
                              ERROR_OPERATION_ABORTED, ERROR_IO_PENDING, ERROR_TIMEOUT}) {
        EXPECT_FALSE(isGoneError(other)) << other;
    }
}

}  // namespace
}  // namespace vexto
