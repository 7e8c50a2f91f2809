/*
 * Pins the start values of the port settings, the conversion between settings and their texts, the
 * flow control summary and the event set. The summary is not a stored field: GetFlowControl works
 * it out from four fields of TComFlowControl, and SetFlowControl writes those four back. Text that
 * matches nothing never fails but turns into a fallback value, and for flow control that fallback
 * is fcCustom, which changes nothing when it is set.
 */
#include "serial/port_settings.h"

#include <gtest/gtest.h>

#include "serial/platform_names.h"

namespace vexto {
namespace {

TEST(PortSettings, StartValues) {
    const PortSettings s;
    EXPECT_EQ(s.Port, StartPortName());
    EXPECT_EQ(s.BaudRate, br9600);
    EXPECT_EQ(s.CustomBaudRate, 9600);
    EXPECT_EQ(s.DataBits, dbEight);
    EXPECT_EQ(s.StopBits, sbOneStopBit);
    EXPECT_EQ(s.Parity, TComParity{});
    EXPECT_EQ(s.Parity.Bits, prNone);
    EXPECT_EQ(s.FlowControl.ControlRTS, rtsDisable);
    EXPECT_EQ(s.FlowControl.ControlDTR, dtrDisable);
    EXPECT_FALSE(s.FlowControl.OutCTSFlow || s.FlowControl.OutDSRFlow ||
                 s.FlowControl.DSRSensitivity || s.FlowControl.TxContinueOnXoff ||
                 s.FlowControl.XonXoffIn || s.FlowControl.XonXoffOut);
    // 0x11 and 0x13 are the ASCII control characters DC1 and DC3, the usual XON and XOFF.
    EXPECT_EQ(s.FlowControl.XonChar, 0x11);
    EXPECT_EQ(s.FlowControl.XoffChar, 0x13);
    EXPECT_EQ(s.Buffer.InputSize, 1024);
    EXPECT_EQ(s.Buffer.OutputSize, 1024);
    EXPECT_EQ(s.Timeouts.ReadInterval, -1);
    EXPECT_EQ(s.Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(s.Timeouts.WriteTotalConstant, 1000);
    // Walks the enumerators by number, so evRxChar to evRx80Full must stay consecutive, with those
    // two at the ends.
    for (int e = evRxChar; e <= evRx80Full; ++e) {
        EXPECT_TRUE(s.Events.contains(static_cast<TComEvent>(e))) << e;
    }
    EXPECT_EQ(s.SyncMethod, smThreadSync);
    EXPECT_EQ(GetFlowControl(s.FlowControl), fcNone);
    EXPECT_EQ(EffectiveBaudRate(s), 9600);
}

TEST(PortSettings, ValueToTextAndBackForEveryValue) {
    // The index serves both as enum value and as position in AllTexts, so the list must keep the
    // order of the enum and the enum must run from 0 without gaps.
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<TBaudRate>(i);
        EXPECT_EQ(BaudRateFromText(ToText(v)), v) << ToText(v);
        EXPECT_EQ(AllTexts<TBaudRate>()[i], ToText(v));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(DataBitsFromText(ToText(TDataBits(i))), TDataBits(i));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StopBitsFromText(ToText(TStopBits(i))), TStopBits(i));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ParityBitsFromText(ToText(TParityBits(i))), TParityBits(i));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(FlowControlFromText(ToText(TFlowControl(i))), TFlowControl(i));
    }
    EXPECT_EQ(ToText(br256000), "256000");
    EXPECT_EQ(BaudRateValue(br256000), 256000);
    EXPECT_EQ(BaudRateValue(br110), 110);
    EXPECT_EQ(ToText(sbOne5StopBits), "1.5");
    EXPECT_EQ(ToText(fcHardware), "Hardware");
    // The sizes tie the lists to the loop bounds above: a rate added to the list fails here until
    // the 16 in the loop is raised too.
    EXPECT_EQ(AllTexts<TBaudRate>().size(), 16u);
    EXPECT_EQ(AllTexts<TParityBits>().size(), 5u);
}

TEST(PortSettings, TextToValueFoldsAsciiLettersOnlyAndFallsBack) {
    EXPECT_EQ(BaudRateFromText("9600"), br9600);
    EXPECT_EQ(BaudRateFromText("115200"), br115200);
    EXPECT_EQ(BaudRateFromText("9600 "), br9600);  // no trimming: falls back
    // "9600 " would give br9600 with or without trimming. "300 " tells the two apart, since
    // trimming would give br300.
    EXPECT_EQ(BaudRateFromText("300 "), br9600);
    EXPECT_EQ(BaudRateFromText(" 300"), br9600);
    EXPECT_EQ(BaudRateFromText("custom"), brCustom);
    EXPECT_EQ(BaudRateFromText("CUSTOM"), brCustom);
    EXPECT_EQ(BaudRateFromText(""), br9600);
    EXPECT_EQ(StopBitsFromText("1.5"), sbOne5StopBits);
    // Only the full stop is a decimal sign here, so a comma gives the fallback of one stop bit.
    EXPECT_EQ(StopBitsFromText("1,5"), sbOneStopBit);
    EXPECT_EQ(StopBitsFromText("2"), sbTwoStopBits);
    EXPECT_EQ(DataBitsFromText("7"), dbSeven);
    EXPECT_EQ(DataBitsFromText("9"), dbEight);
    EXPECT_EQ(ParityBitsFromText("space"), prSpace);
    EXPECT_EQ(ParityBitsFromText("mArK"), prMark);
    EXPECT_EQ(ParityBitsFromText(""), prNone);
    EXPECT_EQ(ParityBitsFromText("Odd\r"), prNone);
    EXPECT_EQ(FlowControlFromText("hardware"), fcHardware);
    EXPECT_EQ(FlowControlFromText("SOFTWARE"), fcSoftware);
    // The fallback is fcCustom and not fcNone, so an unknown text cannot switch flow control off
    // when it is passed on to SetFlowControl.
    EXPECT_EQ(FlowControlFromText("rts/cts"), fcCustom);
    // Only a-z fold: a Latin-1 capital does not match its small letter.
    EXPECT_TRUE(SameTextAscii("Odd", "oDD"));
    // Each of these pairs differs by exactly 0x20, as a capital and its small letter do. Folding
    // by that bit without checking for a letter first would make 0xC4 equal 0xE4 and "[" equal
    // "{".
    EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));
    EXPECT_FALSE(SameTextAscii("[", "{"));
}

TEST(FlowControlSummary, ReadInTheOrderOfItsRules) {
    const struct {
        TRTSFlowControl rts;
        bool cts, xin, xout;
        TFlowControl summary;
    } cases[] = {
        {rtsDisable, false, false, false, fcNone},
        {rtsHandshake, true, false, false, fcHardware},
        {rtsHandshake, true, true, false, fcCustom},  // hardware plus XON/XOFF
        {rtsDisable, false, true, true, fcSoftware},
        {rtsDisable, false, true, false, fcCustom},  // XON/XOFF one way only
        {rtsDisable, false, false, true, fcCustom},
        {rtsEnable, false, false, false, fcCustom},
        {rtsToggle, false, false, false, fcCustom},
        {rtsHandshake, false, false, false, fcCustom},
        {rtsDisable, true, false, false, fcCustom},
        {rtsEnable, false, true, true, fcCustom},
    };
    for (const auto& c : cases) {
        // A new struct for each row keeps the fields outside the four at their start values, so
        // the summary depends on the row alone.
        TComFlowControl flow;
        flow.ControlRTS = c.rts;
        flow.OutCTSFlow = c.cts;
        flow.XonXoffIn = c.xin;
        flow.XonXoffOut = c.xout;
        EXPECT_EQ(GetFlowControl(flow), c.summary)
            << "rts " << c.rts << " cts " << c.cts << " in " << c.xin << " out " << c.xout;
    }
}

TEST(FlowControlSummary, SettingResetsTheFourFieldsAndTouchesNothingElse) {
    TComFlowControl flow;
    // The struct starts with RTS and XON/XOFF already in use, so fcNone has to reset them and not
    // merely leave them as they are.
    flow.ControlRTS = rtsToggle;
    flow.XonXoffIn = true;
    flow.ControlDTR = dtrEnable;  // not one of the four: must survive
    flow.OutDSRFlow = true;
    SetFlowControl(flow, fcNone);
    EXPECT_EQ(flow.ControlRTS, rtsDisable);
    EXPECT_FALSE(flow.XonXoffIn);
    EXPECT_FALSE(flow.XonXoffOut);
    EXPECT_FALSE(flow.OutCTSFlow);
    EXPECT_EQ(flow.ControlDTR, dtrEnable);
    EXPECT_TRUE(flow.OutDSRFlow);
    EXPECT_EQ(GetFlowControl(flow), fcNone);

    // The same struct goes from preset to preset, so each call must also clear what the one before
    // it set: fcSoftware has to take back the RTS handshake and the CTS flow of fcHardware.
    SetFlowControl(flow, fcHardware);
    EXPECT_EQ(flow.ControlRTS, rtsHandshake);
    EXPECT_TRUE(flow.OutCTSFlow);
    EXPECT_EQ(GetFlowControl(flow), fcHardware);

    SetFlowControl(flow, fcSoftware);
    EXPECT_EQ(flow.ControlRTS, rtsDisable);
    EXPECT_FALSE(flow.OutCTSFlow);
    EXPECT_TRUE(flow.XonXoffIn && flow.XonXoffOut);
    EXPECT_EQ(GetFlowControl(flow), fcSoftware);

    // An unrecognised summary text falls back to fcCustom, which leaves the fields alone.
    const TComFlowControl before = flow;
    SetFlowControl(flow, FlowControlFromText("bogus"));
    // Comparing the whole struct also covers the fields that the summary does not read.
    EXPECT_EQ(flow, before);
}

TEST(ComEvents, SetOperations) {
    TComEvents events;
    EXPECT_TRUE(events.empty());
    events.insert(evRxChar).insert(evCTS);
    EXPECT_TRUE(events.contains(evRxChar));
    EXPECT_TRUE(events.contains(evCTS));
    EXPECT_FALSE(events.contains(evDSR));
    events.erase(evRxChar);
    EXPECT_FALSE(events.contains(evRxChar));
    // evRx80Full is the last event, so the number after it must not be in the full set.
    EXPECT_FALSE(TComEvents::All().contains(static_cast<TComEvent>(evRx80Full + 1)));
}

}  // namespace
}  // namespace vexto
