#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexto {

/// How a port over the network carries the line.
enum class NetworkProtocol {
    Rfc2217,  // telnet with the com port option: line settings and modem lines too
    RawTcp,   // the bytes as they are; the line settings stay at the server's
};

/// A port name that stands for a serial port at a server: `rfc2217://HOST:PORT` or
/// `tcp://HOST:PORT`, the host a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkPortName {
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    /// HOST:PORT as the user wrote it (brackets kept), for messages.
    std::string where;
};

/// The network port `name` stands for; nothing for a local port's name or a malformed one.
std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name);

/// Whether `name` starts as a network port's name does (well formed or not), so that it is
/// never taken for a local device.
bool LooksLikeNetworkPortName(std::string_view name);

/// A port at a server whose connection ended is asked again soon, then each time after twice
/// the pause, up to the longest: a server that restarts is back within seconds, one that is
/// down for long is not asked a thousand times.
inline constexpr std::chrono::milliseconds kFirstServerRetry{500};
inline constexpr std::chrono::milliseconds kLongestServerRetry{5000};

}  // namespace vexto
