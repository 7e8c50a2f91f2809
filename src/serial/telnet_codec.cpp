/*
 * Builds the bytes that set up a serial line through a telnet server and takes apart the stream
 * that comes back. On the way out, LineRequests turns port settings into command and value pairs,
 * and ComPortRequest frames such a pair for the wire. On the way in, Decoder separates data from
 * events, ServerMessage parses a com port event's value, and Confirms compares the result with the
 * request. Only Decoder keeps state between calls, so each stream needs its own, fed in the order
 * received.
 */
#include "serial/telnet_codec.h"

namespace vexto::telnet {

// Works byte by byte: 01 FF 02 is appended as 01 FF FF 02. The reserve counts no doubled bytes, so
// the string may still grow in the loop.
void AppendEscaped(std::string& out, std::string_view data) {
    out.reserve(out.size() + data.size());
    for (const char c : data) {
        out.push_back(c);
        // Plain char may be signed, where 0xFF would be -1 and not equal to 255, hence the cast.
        if (static_cast<unsigned char>(c) == IAC) {
            out.push_back(c);
        }
    }
}

std::string Negotiation(unsigned char verb, unsigned char option) {
    return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

std::string ComPortRequest(unsigned char command, std::string_view value) {
    std::string out{static_cast<char>(IAC), static_cast<char>(SB),
                    static_cast<char>(kOptionComPort), static_cast<char>(command)};
    // Only the value is escaped. The IACs around it must stay single, or the receiver would read
    // them as data.
    AppendEscaped(out, value);
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
    return out;
}

namespace {

std::string oneByte(unsigned char value) {
    return std::string(1, static_cast<char>(value));
}

unsigned char dataSize(TDataBits bits) {
    // Indexed by the enumerator's number, which must be 0 to 3, as nothing checks it here.
    const unsigned char table[] = {5, 6, 7, 8};
    return table[bits];
}

// RFC 2217 numbers parity from 1 (none) in the order none, odd, even, mark, space.
unsigned char parity(TParityBits bits) {
    return static_cast<unsigned char>(1 + bits);
}

// 1, 2, then 3 for one and a half.
unsigned char stopSize(TStopBits bits) {
    // The enumeration has one and a half between one and two, so index 1 gives 3 and index 2 gives
    // 2.
    const unsigned char table[] = {1, 3, 2};
    return table[bits];
}

}  // namespace

std::vector<ComPortMessage> LineRequests(const PortSettings& settings) {
    const auto rate = static_cast<std::uint32_t>(EffectiveBaudRate(settings));
    // The rate goes out as four bytes, highest first: 115200 is 0x0001C200 and becomes 00 01 C2
    // 00.
    const std::string rateBytes{static_cast<char>(rate >> 24), static_cast<char>(rate >> 16),
                                static_cast<char>(rate >> 8), static_cast<char>(rate)};
    const TComFlowControl& flow = settings.FlowControl;
    // One request carries the flow control, so hardware wins when XON/XOFF is set as well. None is
    // sent too, which replaces whatever the server used before.
    unsigned char outbound = kControlFlowNone;
    if (flow.OutCTSFlow || flow.ControlRTS == rtsHandshake) {
        outbound = kControlFlowHardware;
    } else if (flow.XonXoffOut || flow.XonXoffIn) {
        outbound = kControlFlowXonXoff;
    }
    std::vector<ComPortMessage> requests{
        {cpcSetBaudRate, rateBytes},
        {cpcSetDataSize, oneByte(dataSize(settings.DataBits))},
        {cpcSetParity, oneByte(parity(settings.Parity.Bits))},
        {cpcSetStopSize, oneByte(stopSize(settings.StopBits))},
        {cpcSetControl, oneByte(outbound)},
    };
    if (flow.ControlDTR != dtrHandshake) {
        requests.push_back({cpcSetControl, oneByte(flow.ControlDTR == dtrEnable ? kControlDtrOn
                                                                                : kControlDtrOff)});
    }
    // Handshake and toggle get no request, since neither stands for a fixed level of RTS.
    if (flow.ControlRTS == rtsDisable || flow.ControlRTS == rtsEnable) {
        requests.push_back({cpcSetControl, oneByte(flow.ControlRTS == rtsEnable ? kControlRtsOn
                                                                                : kControlRtsOff)});
    }
    return requests;
}

bool Confirms(const ComPortMessage& request, const ComPortMessage& answer) {
    return request == answer;
}

// Each input byte yields at most one data byte, so `written` never passes `i` and decoding in
// place overwrites only bytes already read. The state is held in members, so a call may end inside
// a sequence and the next one goes on from there.
std::size_t Decoder::Decode(const char* in, std::size_t size, char* out,
                            std::vector<Event>& events) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        switch (m_state) {
            case State::Data:
                if (byte == IAC) {
                    m_state = State::Command;
                } else {
                    out[written++] = static_cast<char>(byte);
                }
                break;
            case State::Command:
                if (byte == IAC) {
                    out[written++] = static_cast<char>(byte);
                    m_state = State::Data;
                } else if (byte >= WILL && byte <= DONT) {
                    // The four verbs are the adjacent values 251 to 254. The verb is kept because
                    // its option byte may come only with the next call.
                    m_verb = byte;
                    m_state = State::Option;
                } else if (byte == SB) {
                    m_state = State::SubOption;
                } else {
                    // NOP, GA, a stray SE and the other one-byte commands carry nothing here.
                    m_state = State::Data;
                }
                break;
            case State::Option:
                events.push_back({Event::Kind::Negotiation, m_verb, byte, {}});
                m_state = State::Data;
                break;
            case State::SubOption:
                m_sub = Event{Event::Kind::Subnegotiation, 0, byte, {}};
                m_subTooLong = false;
                m_state = State::Sub;
                break;
            case State::Sub:
                if (byte == IAC) {
                    m_state = State::SubCommand;
                } else if (m_sub.value.size() < kMaxSubnegotiation) {
                    // The value may reach 64 bytes; the next one sets m_subTooLong, and reading
                    // goes on to the end so that the rest is not taken for data.
                    m_sub.value.push_back(static_cast<char>(byte));
                } else {
                    m_subTooLong = true;
                }
                break;
            case State::SubCommand:
                if (byte == IAC) {
                    // A doubled IAC is one value byte and counts once towards the limit.
                    if (m_sub.value.size() < kMaxSubnegotiation) {
                        m_sub.value.push_back(static_cast<char>(byte));
                    } else {
                        m_subTooLong = true;
                    }
                    m_state = State::Sub;
                } else if (byte == SE) {
                    if (!m_subTooLong) {
                        events.push_back(std::move(m_sub));
                    }
                    // Resetting also clears what the move left behind.
                    m_sub = Event{};
                    m_state = State::Data;
                } else {
                    // A command inside a subnegotiation ends it unfinished; the command
                    // counts as if it had come after a proper end.
                    m_sub = Event{};
                    m_state = State::Command;
                    // The byte is read again in the Command state, so a WILL here starts a
                    // negotiation. If `i` is 0 it wraps round, and the loop's increment brings it
                    // back to 0.
                    --i;
                }
                break;
        }
    }
    return written;
}

std::optional<ComPortMessage> ServerMessage(std::string_view subnegotiation) {
    if (subnegotiation.empty()) {
        return std::nullopt;
    }
    const auto command = static_cast<unsigned char>(subnegotiation.front());
    // Accepts 101 to 112, which become 1 to 12 below, so that the answer can be compared with its
    // request. A command without value bytes passes with an empty value.
    if (command < kServerOffset + cpcSetBaudRate || command > kServerOffset + cpcPurgeData) {
        return std::nullopt;
    }
    return ComPortMessage{static_cast<unsigned char>(command - kServerOffset),
                          std::string(subnegotiation.substr(1))};
}

}  // namespace vexto::telnet
