/*
 * Checks the functions that translate port settings into the bits of a Linux termios2. The single
 * steps for rate, data bits, parity, stop bits and flow control run first, each on a structure
 * that starts blank or with chosen bits set. The last test runs buildLineTermios, which sets up
 * the whole line. No device is opened; the structures live in memory alone.
 */
#include "serial/linux/termios_mapping_linux.h"

#include <gtest/gtest.h>

#include <array>

namespace vexto {
namespace {

termios2 blank() {
    termios2 t{};
    return t;
}

TEST(TermiosMapping, EveryListedRateAndCustomRatesSetBothDirections) {
    struct Case {
        int rate;
        tcflag_t code;
    };
    // Rates with a B-constant use it; the others go through BOTHER.
    const std::array<Case, 17> cases{{{110, B110},
                                      {300, B300},
                                      {600, B600},
                                      {1200, B1200},
                                      {2400, B2400},
                                      {4800, B4800},
                                      {9600, B9600},
                                      {14400, BOTHER},
                                      {19200, B19200},
                                      {38400, B38400},
                                      {56000, BOTHER},
                                      {57600, B57600},
                                      {115200, B115200},
                                      {128000, BOTHER},
                                      {256000, BOTHER},
                                      {31250, BOTHER},
                                      {1, BOTHER}}};
    for (const auto& c : cases) {
        termios2 t = blank();
        // Both directions start at 9600 so that leftover bits show: B9600 is octal 15 and B19200
        // octal 16, and merely adding the new bits would give 17, which is B38400.
        t.c_cflag = B9600 | (B9600 << IBSHIFT) | CS8;
        ASSERT_TRUE(applyBaudRate(t, c.rate)) << c.rate;
        EXPECT_EQ(t.c_cflag & CBAUD, c.code) << c.rate;
        // The input rate has a code of its own, IBSHIFT bits above the output code, and must
        // change with it.
        EXPECT_EQ((t.c_cflag >> IBSHIFT) & CBAUD, c.code) << c.rate;
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.rate));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.rate));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "other bits kept";
    }
}

TEST(TermiosMapping, RateOfZeroOrLessIsRefusedAndLeavesTheLineAlone) {
    for (int rate : {0, -1, -9600}) {
        termios2 t = blank();
        t.c_cflag = B9600;
        t.c_ospeed = 9600;
        EXPECT_FALSE(applyBaudRate(t, rate)) << rate;
        EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(B9600));
        EXPECT_EQ(t.c_ospeed, 9600u);

        PortSettings s;
        // The custom rate counts only with brCustom selected, so this takes the bad value through
        // the whole build, which must refuse it too and leave c_cflag as it was.
        s.BaudRate = brCustom;
        s.CustomBaudRate = rate;
        termios2 whole = t;
        EXPECT_FALSE(buildLineTermios(whole, s));
        EXPECT_EQ(whole.c_cflag, t.c_cflag);
    }
}

TEST(TermiosMapping, DataBitsParityAndStopBits) {
    const std::array<tcflag_t, 4> sizes{CS5, CS6, CS7, CS8};
    for (int i = 0; i < 4; ++i) {
        termios2 t = blank();
        // CS5 is zero and CS8 equals the full mask, so the first round passes only if the old size
        // is cleared.
        t.c_cflag = CSIZE;  // every size bit set before
        applyDataBits(t, static_cast<TDataBits>(i));
        EXPECT_EQ(t.c_cflag & CSIZE, sizes[static_cast<std::size_t>(i)]);
    }

    struct ParityCase {
        TParityBits parity;
        tcflag_t bits;
    };
    // PARENB turns parity on and PARODD makes it odd. With CMSPAR the parity bit is fixed instead:
    // PARODD then means mark, and its absence space.
    const std::array<ParityCase, 5> parities{{{prNone, 0},
                                              {prOdd, PARENB | PARODD},
                                              {prEven, PARENB},
                                              {prMark, PARENB | PARODD | CMSPAR},
                                              {prSpace, PARENB | CMSPAR}}};
    for (const auto& c : parities) {
        // Each parity is applied to clear bits and to bits all set; prNone after the full set must
        // end at 0.
        for (tcflag_t before : {tcflag_t{0}, tcflag_t{PARENB | PARODD | CMSPAR}}) {
            termios2 t = blank();
            t.c_cflag = before;
            applyParity(t, c.parity);
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.bits) << ToText(c.parity);
        }
    }

    termios2 t = blank();
    applyStopBits(t, sbTwoStopBits);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // The same structure is used again, so this must clear the bit that two stop bits set.
    applyStopBits(t, sbOneStopBit);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    applyStopBits(t, sbOne5StopBits);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "1.5 becomes 2";
}

TEST(TermiosMapping, FlowControlSummariesAndModemOutputs) {
    struct Case {
        TFlowControl summary;
        bool crtscts;
        bool ixon;
        bool ixoff;
        bool rts;
    };
    const std::array<Case, 3> cases{{{fcHardware, true, false, false, true},
                                     {fcSoftware, false, true, true, false},
                                     {fcNone, false, false, false, false}}};
    for (const auto& c : cases) {
        TComFlowControl flow;
        SetFlowControl(flow, c.summary);
        termios2 t = blank();
        // Every flow control bit starts set, so fcNone has to clear them all and fcHardware must
        // remove the software ones.
        t.c_cflag = CRTSCTS;
        t.c_iflag = IXON | IXOFF | IXANY;
        applyFlowControl(t, flow);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << ToText(c.summary);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << ToText(c.summary);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << ToText(c.summary);
        EXPECT_EQ(t.c_iflag & IXANY, 0u);
        // The XON and XOFF characters are expected in all three rows, even where IXON and IXOFF
        // stay off.
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        const ModemOutputs out = modemOutputsFor(flow);
        EXPECT_FALSE(out.dtr) << "DTR is held off";
        EXPECT_EQ(out.rts, c.rts) << ToText(c.summary);
    }
    TComFlowControl onlyIn;
    onlyIn.XonXoffIn = true;
    onlyIn.XonChar = 0x01;
    onlyIn.XoffChar = 0x02;
    termios2 t = blank();
    applyFlowControl(t, onlyIn);
    // XonXoffIn guards the receiving side: IXOFF lets the driver send XOFF when its input fills
    // up. IXON, which would let the other side pause our output, stays off.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXOFF));
    EXPECT_EQ(t.c_cc[VSTART], 0x01);
    EXPECT_EQ(t.c_cc[VSTOP], 0x02);
}

TEST(TermiosMapping, WholeLineIsRawWithReceiverOnAndCarrierIgnored) {
    termios2 t = blank();
    // A cooked line as a login terminal leaves it.
    t.c_iflag = ICRNL | IXON | BRKINT | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = B38400 | CS7 | HUPCL;
    PortSettings s;  // the start values
    ASSERT_TRUE(buildLineTermios(t, s));
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | BRKINT | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // CLOCAL makes the line ignore carrier detect, and CREAD turns the receiver on; without CREAD
    // nothing would arrive.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    // The start values replace what the login line had: 7 bits at 38400 become 8 bits at 9600.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
    // One byte is enough to complete a blocking read, and no timer runs.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // The first build cleared INPCK, so finding it after the second shows that Parity.Check turns
    // it on.
    s.Parity.Check = true;
    ASSERT_TRUE(buildLineTermios(t, s));
    EXPECT_NE(t.c_iflag & INPCK, 0u);
}

}  // namespace
}  // namespace vexto
