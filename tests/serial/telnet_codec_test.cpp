/*
 * Checks the telnet layer that carries serial data and RFC 2217 port control over one stream.
 * Decoder splits incoming bytes into plain data and events and keeps its state between calls, so
 * the tests feed each stream in several piece sizes. In the other direction, AppendEscaped,
 * Negotiation and ComPortRequest build the outgoing bytes, LineRequests turns port settings into
 * an ordered list of requests, and ServerMessage reads the value of a subnegotiation as a server's
 * answer.
 */
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexto::telnet {
namespace {

// Takes ints so that values above 127 can be listed directly. A list of char would reject them as
// narrowing where char is signed.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

struct Decoded {
    std::string data;
    std::vector<Event> events;
};

// Feeds `stream` to a fresh decoder in pieces of `step` bytes, as the socket might deliver it.
Decoded decode(const std::string& stream, std::size_t step) {
    // One decoder serves all the pieces, so a sequence cut between two calls must be finished from
    // the state it kept.
    Decoder decoder;
    Decoded result;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::size_t n = std::min(step, stream.size() - at);
        // The buffer is as long as the input piece, which relies on Decode never writing more
        // bytes than it is given. The resize then cuts it to the count Decode returns.
        std::string out(n, '\0');
        out.resize(decoder.Decode(stream.data() + at, n, out.data(), result.events));
        result.data += out;
    }
    return result;
}

TEST(TelnetCodec, EveryByteValuePassesBothWaysWithIacDoubled) {
    std::string all;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<char>(v));
    }
    std::string escaped;
    AppendEscaped(escaped, all);
    // 256 values plus one extra byte for the doubled 0xFF make 257. The last three are therefore
    // 0xFE and the pair 0xFF 0xFF.
    ASSERT_EQ(escaped.size(), 257u);
    EXPECT_EQ(escaped.substr(254), bytes({0xFE, 0xFF, 0xFF}));
    // Steps 1 and 2 cut the stream between the two 0xFF bytes, while 3 and 257 deliver the pair in
    // one call.
    for (const std::size_t step : {1u, 2u, 3u, 257u}) {
        const Decoded d = decode(escaped, step);
        EXPECT_EQ(d.data, all) << "in pieces of " << step;
        EXPECT_TRUE(d.events.empty());
    }
}

struct StreamCase {
    const char* what;
    std::string stream;
    std::string data;
    std::vector<std::string> events;  // "DO 44", "SB 44 <hex>"
};

std::string describe(const Event& e) {
    if (e.kind == Event::Kind::Negotiation) {
        const char* verbs[] = {"WILL", "WONT", "DO", "DONT"};
        // The four verbs are consecutive telnet codes from 251 to 254 in the order of the array,
        // so DO, 253, gives index 2.
        return std::string(verbs[e.verb - WILL]) + " " + std::to_string(e.option);
    }
    std::string text = "SB " + std::to_string(e.option);
    for (const char c : e.value) {
        // Without the cast a byte such as 0xFF would print as a negative number where char is
        // signed. The values come out in decimal, as in "SB 44 101 0 255 0 1".
        text += " " + std::to_string(static_cast<unsigned char>(c));
    }
    return text;
}

TEST(TelnetCodec, DecodesNegotiationsSubnegotiationsAndMalformedInput) {
    // The value runs ten bytes past the bound. The "ok" behind it shows that the decoder still
    // finds the closing IAC SE and returns to plain data.
    const std::string longSub =
        bytes({IAC, SB, 44}) + std::string(kMaxSubnegotiation + 10, 'x') + bytes({IAC, SE}) + "ok";
    const StreamCase cases[] = {
        {"ser2net's greeting between data",
         "a" + bytes({IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                      1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44}) +
             "b",
         "ab",
         {"WILL 3", "DO 3", "WILL 1", "DONT 1", "DO 0", "WILL 0", "DO 44"}},
        {"an answer with 0xFF doubled in its value",
         bytes({IAC, SB, 44, 101, 0, IAC, IAC, 0, 1, IAC, SE}),
         "",
         {"SB 44 101 0 255 0 1"}},
        {"one-byte commands carry nothing",
         "x" + bytes({IAC, 241, IAC, 249, IAC, SE}) + "y",
         "xy",
         {}},
        {"a command inside a subnegotiation ends it unfinished",
         bytes({IAC, SB, 44, 107, IAC, DO, 3}) + "z",
         "z",
         {"DO 3"}},
        {"a subnegotiation longer than the bound is dropped, the stream goes on",
         longSub,
         "ok",
         {}},
        {"a stream that ends inside a sequence leaves it waiting",
         "q" + bytes({IAC, SB, 44, 107}),
         "q",
         {}},
    };
    for (const StreamCase& c : cases) {
        // Step 1 cuts every sequence after each of its bytes, while 1000 hands over the short
        // streams whole. Data and events must be the same either way.
        for (const std::size_t step : {1u, 1000u}) {
            const Decoded d = decode(c.stream, step);
            EXPECT_EQ(d.data, c.data) << c.what;
            std::vector<std::string> seen;
            for (const Event& e : d.events) {
                seen.push_back(describe(e));
            }
            EXPECT_EQ(seen, c.events) << c.what << ", in pieces of " << step;
        }
    }
}

TEST(TelnetCodec, RequestsAreFramedAndEscaped) {
    EXPECT_EQ(Negotiation(WILL, kOptionComPort), bytes({IAC, WILL, 44}));
    // The frame is IAC SB, option 44, the command (12 for a purge), its value, then IAC SE.
    EXPECT_EQ(ComPortRequest(cpcPurgeData, bytes({3})), bytes({IAC, SB, 44, 12, 3, IAC, SE}));
    // A 0xFF inside the value is doubled, or the receiver would take it for the start of a
    // command.
    EXPECT_EQ(ComPortRequest(cpcSetBaudRate, bytes({0, 0, 0xFF, 0})),
              bytes({IAC, SB, 44, 1, 0, 0, IAC, IAC, 0, IAC, SE}));
}

TEST(TelnetCodec, LineSettingsBecomeTheComPortRequests) {
    struct Case {
        const char* what;
        PortSettings settings;
        std::vector<ComPortMessage> requests;
    };
    PortSettings start;
    PortSettings custom = start;
    custom.BaudRate = brCustom;
    custom.CustomBaudRate = 1000000;
    custom.DataBits = dbSeven;
    custom.Parity.Bits = prEven;
    custom.StopBits = sbTwoStopBits;
    // Only the flow control, parity and stop bits change here. DTR keeps its start value, so its
    // request is still expected although the one for RTS is not.
    PortSettings hardware = start;
    SetFlowControl(hardware.FlowControl, fcHardware);
    hardware.Parity.Bits = prSpace;
    hardware.StopBits = sbOne5StopBits;
    PortSettings software = start;
    SetFlowControl(software.FlowControl, fcSoftware);
    software.FlowControl.ControlDTR = dtrEnable;
    software.Parity.Bits = prMark;
    // The rate travels as four bytes with the highest first: 9600 is 0x2580, so 0, 0, 0x25, 0x80,
    // and 1000000 is 0x0F4240, so 0, 0x0F, 0x42, 0x40. The stop size code is not the number of
    // bits: 1.5 stop bits are sent as 3, while 1 and 2 stand for themselves.
    const Case cases[] = {
        {"9600 8-N-1, DTR and RTS off",
         start,
         {{cpcSetBaudRate, bytes({0, 0, 0x25, 0x80})},
          {cpcSetDataSize, bytes({8})},
          {cpcSetParity, bytes({1})},
          {cpcSetStopSize, bytes({1})},
          {cpcSetControl, bytes({kControlFlowNone})},
          {cpcSetControl, bytes({kControlDtrOff})},
          {cpcSetControl, bytes({kControlRtsOff})}}},
        {"a custom rate, 7-E-2",
         custom,
         {{cpcSetBaudRate, bytes({0, 0x0F, 0x42, 0x40})},
          {cpcSetDataSize, bytes({7})},
          {cpcSetParity, bytes({3})},
          {cpcSetStopSize, bytes({2})},
          {cpcSetControl, bytes({kControlFlowNone})},
          {cpcSetControl, bytes({kControlDtrOff})},
          {cpcSetControl, bytes({kControlRtsOff})}}},
        {"hardware flow leaves RTS to the server, space parity, 1.5 stop bits",
         hardware,
         {{cpcSetBaudRate, bytes({0, 0, 0x25, 0x80})},
          {cpcSetDataSize, bytes({8})},
          {cpcSetParity, bytes({5})},
          {cpcSetStopSize, bytes({3})},
          {cpcSetControl, bytes({kControlFlowHardware})},
          {cpcSetControl, bytes({kControlDtrOff})}}},
        {"XON/XOFF, DTR on, mark parity",
         software,
         {{cpcSetBaudRate, bytes({0, 0, 0x25, 0x80})},
          {cpcSetDataSize, bytes({8})},
          {cpcSetParity, bytes({4})},
          {cpcSetStopSize, bytes({1})},
          {cpcSetControl, bytes({kControlFlowXonXoff})},
          {cpcSetControl, bytes({kControlDtrOn})},
          {cpcSetControl, bytes({kControlRtsOff})}}},
    };
    for (const Case& c : cases) {
        // Comparing the vectors checks the order of the requests as well as their content.
        EXPECT_EQ(LineRequests(c.settings), c.requests) << c.what;
    }
}

TEST(TelnetCodec, ServerMessagesAreTheServersCommandsOnly) {
    // A server's command byte is the client's plus 100, so 107 becomes command 7 and 101 becomes
    // command 1. The remaining bytes are passed on as the value.
    EXPECT_EQ(ServerMessage(bytes({107, 0x30})),
              (ComPortMessage{cpcNotifyModemState, bytes({0x30})}));
    EXPECT_EQ(ServerMessage(bytes({101, 0, 0, 0x25, 0x80})),
              (ComPortMessage{cpcSetBaudRate, bytes({0, 0, 0x25, 0x80})}));
    // An empty value has no command byte to read, so there is no message.
    EXPECT_FALSE(ServerMessage(""));
    EXPECT_FALSE(ServerMessage(bytes({1, 0, 0, 0x25, 0x80})));  // a client's request
    // 113 would be command 13, one past cpcPurgeData, which is 12.
    EXPECT_FALSE(ServerMessage(bytes({113})));
}

}  // namespace
}  // namespace vexto::telnet
