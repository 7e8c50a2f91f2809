// vexto-term's command line, its output formats and its line endings for standard input.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input_blocks.h"
#include "signal/signal_codes.h"
#include "term_options.h"
#include "term_output.h"
#include "term_session.h"

namespace vexto::term {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Many options share one command line, so an option that took too many or too few arguments would
// shift everything after it. Values come in both forms, as a separate argument (--baud 115200) and
// joined with an equals sign (--flow=Hardware). ttyUSB0 has no option in front of it and becomes
// the port.
TEST(TermOptionsTest, ReadsPortLineSettingsOutputAndStepsInOrder) {
    const TermOptions o = ParseTermOptions({"ttyUSB0",
                                            "--baud",
                                            "115200",
                                            "--data-bits",
                                            "7",
                                            "--parity",
                                            "even",
                                            "--stop-bits",
                                            "2",
                                            "--flow=Hardware",
                                            "--settings",
                                            "/x/VextoCom.ini",
                                            "--hex",
                                            "--times",
                                            "--color=never",
                                            "--eol",
                                            "crlf",
                                            "--timeout",
                                            "2",
                                            "--send",
                                            "pc_rec:3",
                                            "--expect",
                                            "<AVR_REC:3>",
                                            "--wait",
                                            "150",
                                            "--expect",
                                            "OK",
                                            "--timeout",
                                            "0.25",
                                            "--send-file",
                                            "f.bin",
                                            "--regex",
                                            "--capture",
                                            "log",
                                            "--reopen"});
    EXPECT_EQ(o.port, "ttyUSB0");
    EXPECT_EQ(o.baudRate, br115200);
    EXPECT_EQ(o.dataBits, dbSeven);
    EXPECT_EQ(o.parity, prEven);
    EXPECT_EQ(o.stopBits, sbTwoStopBits);
    EXPECT_EQ(o.flowControl, fcHardware);
    EXPECT_EQ(o.settingsFile, "/x/VextoCom.ini");
    EXPECT_EQ(o.mode, OutputMode::Hex);
    EXPECT_TRUE(o.times);
    EXPECT_EQ(o.colour, ColourChoice::Never);
    EXPECT_EQ(o.lineEnding, LineEnding::CRLF);
    EXPECT_TRUE(o.regex);
    EXPECT_EQ(o.captureFile, "log");
    EXPECT_TRUE(o.reopen);
    // --send, --wait, --send-file and the two --expect make one step each, while --timeout makes
    // none. An ASSERT is needed because the lines below index up to steps[4].
    ASSERT_EQ(o.steps.size(), 5u);
    EXPECT_EQ(o.steps[0].kind, StepOption::Kind::Send);
    EXPECT_EQ(o.steps[0].text, "pc_rec:3");
    // A --timeout before any --expect is every one's; after one, that one's own.
    EXPECT_EQ(o.steps[1].time, 2000ms);
    EXPECT_EQ(o.steps[2].kind, StepOption::Kind::Wait);
    // --wait counts in milliseconds but --timeout in seconds, with a fraction allowed: 150 stays
    // 150 ms, while 0.25 becomes 250 ms below.
    EXPECT_EQ(o.steps[2].time, 150ms);
    EXPECT_EQ(o.steps[3].text, "OK");
    EXPECT_EQ(o.steps[3].time, 250ms);
    EXPECT_EQ(o.steps[4].kind, StepOption::Kind::SendFile);

    // With no --timeout on the line the step still gets a time, the default one.
    EXPECT_EQ(ParseTermOptions({"--expect", "a"}).steps[0].time, kDefaultExpectTimeout);
    EXPECT_EQ(ParseTermOptions({"-p", "/dev/serial/by-id/usb-x"}).port, "/dev/serial/by-id/usb-x");
}

// A rate with an enumerator of its own yields that enumerator, another number yields brCustom. The
// number is filled in either way, so 9600 gives br9600 and 9600, and 250000 gives brCustom and
// 250000.
TEST(TermOptionsTest, TakesEveryRateTheWindowTakes) {
    const struct {
        std::string text;
        TBaudRate rate;
        int custom;
    } cases[] = {
        {"110", br110, 110},          {"9600", br9600, 9600},       {"256000", br256000, 256000},
        {"921600", brCustom, 921600}, {"250000", brCustom, 250000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto baud = ParseBaud(c.text);
        // Stops here on an empty result, since the next lines dereference it.
        ASSERT_TRUE(baud);
        EXPECT_EQ(baud->rate, c.rate);
        EXPECT_EQ(baud->custom, c.custom);
    }
    // Refused are empty text, zero, a sign, words, trailing characters after good digits, and a
    // number too large for a 32-bit int.
    for (const std::string bad : {"", "0", "-9600", "fast", "9600x", "Custom", "99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseBaud(bad));
    }
}

// Covers unknown options, a missing value, values outside the accepted set, a second port, a value
// given to an option that takes none, and an empty port name. Each must end in a UsageError whose
// message has no line break.
TEST(TermOptionsTest, RefusesWhatItCannotFollowInOneLine) {
    const std::vector<std::vector<std::string>> cases{
        {"--bogus"},          {"-x"},
        {"--baud", "fast"},   {"--baud"},
        {"--data-bits", "9"}, {"--parity", "sometimes"},
        {"--stop-bits", "3"}, {"--flow", "Custom"},
        {"--color=pink"},     {"--eol", "lfcr"},
        {"--wait", "soon"},   {"--timeout", "-1"},
        {"a", "b"},           {"--raw=1"},
        {"--port", ""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        try {
            ParseTermOptions(args);
            // Records the failure without leaving the loop, so the remaining cases still run. An
            // exception of another type is not caught here and fails the whole test.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

// Stands in for the real clock text so that expected output does not depend on time zone or
// locale. Fractions of a second are cut off: one second after the epoch gives "T1".
std::string fixedTime(std::chrono::system_clock::time_point at) {
    return "T" +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

TEST(OutputFormatterTest, DecodedOutputIsThePanesTextAndTheRawOutputTheBytes) {
    // The length is passed because the sixth byte is a NUL, at which a plain literal would end.
    // The seven bytes are a, 0x43, CR, LF, 0xF5, 0x00 and z.
    const std::string raw("a\x43\r\n\xF5\x00z", 7);
    const std::string decoded = DecodeSignalText(raw);
    OutputFormatter decodedOut(OutputMode::Decoded, false, false, fixedTime);
    // Format is handed both the raw bytes and their decoded text, and the mode set in the
    // constructor picks between them. The empty time does no harm here because time stamps are
    // switched off.
    const auto shown = decodedOut.Format(raw, decoded, {});
    EXPECT_EQ(shown.plain, decoded);
    EXPECT_EQ(shown.terminal, decoded);
    OutputFormatter rawOut(OutputMode::Raw, false, false, fixedTime);
    EXPECT_EQ(rawOut.Format(raw, decoded, {}).terminal, raw);
    // Colours belong to tags, which raw output has none of.
    OutputFormatter rawColoured(OutputMode::Raw, false, true, fixedTime);
    EXPECT_EQ(rawColoured.Format(raw, decoded, {}).terminal, raw);
}

// One call gives two texts: plain stays free of colour codes even with colours on, and terminal
// carries them. Three tags in a row show that each is opened and reset on its own, with the
// ordinary x before them left uncoloured.
TEST(OutputFormatterTest, ColoursEachTagByKindOnlyOnTheTerminal) {
    const std::string raw("x\x43\x21\xF0", 4);
    const std::string decoded = DecodeSignalText(raw);
    OutputFormatter out(OutputMode::Decoded, false, true, fixedTime);
    const auto shown = out.Format(raw, decoded, {});
    EXPECT_EQ(shown.plain, decoded);
    EXPECT_EQ(shown.terminal,
              "x"s + std::string(kTagColourCodes[0]) + "<AVR_REC:3>" + std::string(kColourReset) +
                  std::string(kTagColourCodes[2]) + "<AVR_ACK1>" + std::string(kColourReset) +
                  std::string(kTagColourCodes[5]) + "<END0>" + std::string(kColourReset));
}

TEST(OutputFormatterTest, TimesStartEachLineWhenItsFirstByteArrives) {
    using std::chrono::system_clock;
    // One formatter handles all three chunks, because it has to remember between calls whether a
    // line is already under way.
    OutputFormatter out(OutputMode::Decoded, true, false, fixedTime);
    const auto at = [](int s) { return system_clock::time_point(std::chrono::seconds(s)); };
    std::string all;
    for (const auto& [chunk, time] :
         std::vector<std::pair<std::string, int>>{{"xy\nP", 1}, {"Q\n", 2}, {"\n\x21", 3}}) {
        all += out.Format(chunk, DecodeSignalText(chunk), at(time)).plain;
    }
    // P arrives at second 1, so its line keeps T1 although Q and the line feed come at second 2.
    // That line feed does not stamp the next line yet; the stamp waits for the next byte, which
    // comes at second 3 and is itself a line feed, giving the empty line "T3 ".
    EXPECT_EQ(all, "T1 xy\nT1 PQ\nT3 \nT3 <AVR_ACK1>");
    OutputFormatter raw(OutputMode::Raw, true, false, fixedTime);
    // The decoded text is left empty, so the result can only have been built from the raw bytes.
    EXPECT_EQ(raw.Format("x\ny", "", at(7)).plain, "T7 x\nT7 y");
}

// Eighteen bytes from 0x3E to 0x4F fill one line of sixteen and leave two over. The short line is
// padded so that its text column starts under the one above.
TEST(OutputFormatterTest, HexDumpsSixteenBytesALineWithRunningOffsets) {
    OutputFormatter out(OutputMode::Hex, false, false, fixedTime);
    std::string bytes;
    for (int i = 0; i < 18; ++i) {
        bytes.push_back(static_cast<char>(0x3E + i));
    }
    EXPECT_EQ(out.Format(bytes, "", {}).plain,
              "00000000  3e 3f 40 41 42 43 44 45  46 47 48 49 4a 4b 4c 4d  |>?@ABCDEFGHIJKLM|\n"
              "00000010  4e 4f                                             |NO|\n");
    // The offset carries on from the previous call: 18 bytes have been dumped, which is 12 in hex.
    // The new bytes start a line of their own instead of filling up the short one, and both 0xC3
    // and the line feed show as dots.
    EXPECT_EQ(out.Format("\xC3\n", "", {}).plain,
              "00000012  c3 0a                                             |..|\n");
}

// LF and CR LF count as line ends and are replaced, or dropped for None. A CR without an LF after
// it is data and passes through unchanged, which is why every expected text still holds the one
// between ef and gh.
TEST(LineEndingTest, EachLineEndBecomesTheChosenEnding) {
    const std::string input = "ab\ncd\r\nef\rgh";
    const struct {
        LineEnding ending;
        std::string sent;
    } cases[] = {
        {LineEnding::None, "abcdef\rgh"},
        {LineEnding::CR, "ab\rcd\ref\rgh"},
        {LineEnding::LF, "ab\ncd\nef\rgh"},
        {LineEnding::CRLF, "ab\r\ncd\r\nef\rgh"},
    };
    for (const auto& c : cases) {
        // Whole, and a byte at a time: a CR LF split between two reads is one line end.
        LineEndingConverter whole(c.ending);
        EXPECT_EQ(whole.Convert(input) + whole.Finish(), c.sent);
        LineEndingConverter bytewise(c.ending);
        std::string sent;
        for (const char ch : input) {
            sent += bytewise.Convert(std::string(1, ch));
        }
        EXPECT_EQ(sent + bytewise.Finish(), c.sent);
    }
    // A CR is held back until the next byte tells whether it is half of a CR LF. A caller
    // therefore has to call Finish once the input is over, or a last CR is lost.
    LineEndingConverter trailing(LineEnding::None);
    EXPECT_EQ(trailing.Convert("a\r"), "a");
    EXPECT_EQ(trailing.Finish(), "\r") << "a CR at the very end is sent at the end of input";
}

// Only the second text gains a full stop. The message ending in a bracketed error code, the one
// already ended and the empty one come back as they were.
TEST(TermMessageTest, AddsAFullStopAsTheErrorBoxDoes) {
    EXPECT_EQ(WithFullStop("Unable to open com port (win error code: 2)"),
              "Unable to open com port (win error code: 2)");
    EXPECT_EQ(WithFullStop("Failed to load settings"), "Failed to load settings.");
    EXPECT_EQ(WithFullStop("closed."), "closed.");
    EXPECT_EQ(WithFullStop(""), "");
}

// Standard input read ahead of the line by a thread of its own: never more than the bound,
// the blocks in the order read, then the end.
TEST(InputBlocksTest, TheReaderWaitsForRoomAndTheLoopGetsEveryBlockInOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    // Keeps only the latest state reported. The lock is needed because the callback may run on the
    // reader thread while the loop below reads the flag on this one.
    InputBlocks blocks(2, [&](bool isReady) {
        const std::lock_guard lock(mutex);
        ready = isReady;
        changed.notify_all();
    });
    // Take has three outcomes: a block with data, an empty string when nothing is there yet, and
    // no value once the end has been reached.
    EXPECT_EQ(blocks.Take(), std::string()) << "nothing read yet";
    // Twenty blocks against a bound of two force Push to wait until Take makes room. It needs a
    // thread of its own, as pushing from the test's thread would leave nobody to take.
    std::thread reader([&] {
        for (int i = 0; i < 20; ++i) {
            blocks.Push(std::to_string(i));
        }
        blocks.End();
    });
    std::vector<std::string> taken;
    for (;;) {
        {
            // The lock is released before Take is called. The callback locks the same mutex, so a
            // call to it from within Take would otherwise lock it twice on one thread.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready; });
        }
        EXPECT_LE(blocks.Held(), 2u);
        const std::optional<std::string> block = blocks.Take();
        if (!block) {
            break;
        }
        // An empty block means nothing was there after all, not the end, so the loop simply waits
        // again.
        if (!block->empty()) {
            taken.push_back(*block);
        }
    }
    // Joined before the ASSERT below, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the whole program.
    reader.join();
    ASSERT_EQ(taken.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(taken[i], std::to_string(i));
    }
}

}  // namespace
}  // namespace vexto::term
