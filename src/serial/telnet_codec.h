#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_settings.h"

namespace vexto::telnet {

// Telnet's command bytes and the options this client speaks.
inline constexpr unsigned char IAC = 255;
inline constexpr unsigned char DONT = 254;
inline constexpr unsigned char DO = 253;
inline constexpr unsigned char WONT = 252;
inline constexpr unsigned char WILL = 251;
inline constexpr unsigned char SB = 250;
inline constexpr unsigned char SE = 240;

inline constexpr unsigned char kOptionBinary = 0;
inline constexpr unsigned char kOptionEcho = 1;
inline constexpr unsigned char kOptionSuppressGoAhead = 3;
inline constexpr unsigned char kOptionComPort = 44;

/// The com port option's commands as the client sends them; the server answers each with the
/// same number plus kServerOffset.
enum ComPortCommand : unsigned char {
    cpcSetBaudRate = 1,
    cpcSetDataSize = 2,
    cpcSetParity = 3,
    cpcSetStopSize = 4,
    cpcSetControl = 5,
    cpcNotifyLineState = 6,
    cpcNotifyModemState = 7,
    cpcFlowControlSuspend = 8,
    cpcFlowControlResume = 9,
    cpcSetLineStateMask = 10,
    cpcSetModemStateMask = 11,
    cpcPurgeData = 12,
};
inline constexpr unsigned char kServerOffset = 100;

// Values of SET-CONTROL.
inline constexpr unsigned char kControlFlowNone = 1;
inline constexpr unsigned char kControlFlowXonXoff = 2;
inline constexpr unsigned char kControlFlowHardware = 3;
inline constexpr unsigned char kControlDtrOn = 8;
inline constexpr unsigned char kControlDtrOff = 9;
inline constexpr unsigned char kControlRtsOn = 11;
inline constexpr unsigned char kControlRtsOff = 12;

// Values of PURGE-DATA: the server's buffer of bytes from the device, of bytes to it, or both.
inline constexpr unsigned char kPurgeReceived = 1;
inline constexpr unsigned char kPurgeToSend = 2;
inline constexpr unsigned char kPurgeBoth = 3;

// Bits of NOTIFY-MODEMSTATE.
inline constexpr unsigned char kModemCarrier = 0x80;
inline constexpr unsigned char kModemRing = 0x40;
inline constexpr unsigned char kModemDsr = 0x20;
inline constexpr unsigned char kModemCts = 0x10;

/// The longest subnegotiation kept; the com port option's longest is 4 value bytes. A longer
/// one is read to its end and dropped, so a server that never ends one costs no memory.
inline constexpr std::size_t kMaxSubnegotiation = 64;

/// Appends `data` with every 0xFF doubled, as telnet's binary mode carries it.
void AppendEscaped(std::string& out, std::string_view data);
/// IAC `verb` `option`.
std::string Negotiation(unsigned char verb, unsigned char option);
/// IAC SB COM-PORT-OPTION `command` `value` IAC SE, with 0xFF in the value doubled.
std::string ComPortRequest(unsigned char command, std::string_view value);

/// One com port command with its value, as sent or as answered.
struct ComPortMessage {
    unsigned char command = 0;
    std::string value;
    bool operator==(const ComPortMessage&) const = default;
};

/// The requests that set a line to `settings`: baud rate, data size, parity, stop size,
/// outbound flow control, then DTR and RTS where the flow control does not move them.
std::vector<ComPortMessage> LineRequests(const PortSettings& settings);

/// Whether `answer` (command already without kServerOffset) confirms `request`: the same
/// command with the same value. A server may answer a request it cannot fulfil with the
/// value it used instead.
bool Confirms(const ComPortMessage& request, const ComPortMessage& answer);

/// What the decoder found besides data.
struct Event {
    enum class Kind { Negotiation, Subnegotiation };
    Kind kind = Kind::Negotiation;
    unsigned char verb = 0;    // DO, DONT, WILL or WONT for a negotiation
    unsigned char option = 0;  // the option of either kind
    std::string value;         // a subnegotiation's bytes after the option, unescaped
};

/// Splits a telnet stream into data and events, carrying partial sequences from one call to
/// the next. Any byte sequence is accepted: what telnet does not define is taken as data
/// (a lone IAC before an unknown byte) or dropped (a subnegotiation too long).
class Decoder {
public:
    /// Decodes `size` bytes of `in`, writing the data bytes to `out` (room for `size` bytes
    /// needed; `out` may equal `in`) and appending events to `events`. Returns the data count.
    std::size_t Decode(const char* in, std::size_t size, char* out, std::vector<Event>& events);

private:
    enum class State { Data, Command, Option, SubOption, Sub, SubCommand };
    State m_state = State::Data;
    unsigned char m_verb = 0;
    Event m_sub;
    bool m_subTooLong = false;
};

/// Parses a com port subnegotiation's value (command byte then its value) as the server sent
/// it; nothing when it is empty or its command is not a server's.
std::optional<ComPortMessage> ServerMessage(std::string_view subnegotiation);

}  // namespace vexto::telnet
