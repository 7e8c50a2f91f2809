#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vexto {

/// The ports at servers the user opened, kept for the Port box of the next runs in section
/// "NetworkPorts" of the settings file: keys Port1, Port2, ..., the most recent first.
inline constexpr std::size_t kRememberedNetworkPorts = 16;
/// The longest name taken from the file: a host name has at most 253 characters.
inline constexpr std::size_t kLongestRememberedPortName = 300;

/// The list in `file`, read as untrusted: only Port1 to Port16, only values that name a port at
/// a server and are no longer than kLongestRememberedPortName, each once, in the order of the
/// keys. Empty when the file, the section or every key is missing or cannot be read.
std::vector<std::string> LoadNetworkPorts(const std::filesystem::path& file);

/// `ports` with `port` first and without another copy of it, at most kRememberedNetworkPorts.
std::vector<std::string> WithNetworkPortFirst(std::vector<std::string> ports,
                                              const std::string& port);

/// Writes `ports` (the first kRememberedNetworkPorts) as Port1, Port2, ... and removes the
/// section's PortN keys beyond them; every other line of the file is kept. Throws EComPort(16)
/// "Failed to store settings".
void StoreNetworkPorts(const std::filesystem::path& file, const std::vector<std::string>& ports);

}  // namespace vexto
