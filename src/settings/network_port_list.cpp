/*
 * Keeps recently used network ports in numbered keys of an INI section. Loading turns those keys
 * into a list and drops values that do not qualify, WithNetworkPortFirst reorders such a list in
 * memory, and StoreNetworkPorts writes it back. An entry's place in the list decides its key
 * number, so the order survives a round trip. A failed read gives an empty list when loading but
 * an exception when storing.
 */
#include "settings/network_port_list.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include "files/file_access.h"
#include "files/ini_file.h"
#include "serial/com_port_error.h"
#include "serial/network_port.h"

namespace vexto {
namespace {

constexpr std::string_view kSection = "NetworkPorts";
constexpr std::string_view kKeyPrefix = "Port";

std::string keyOf(std::size_t number) {
    return std::string(kKeyPrefix) + std::to_string(number);
}

// The number of a PortN key as the file spells it ("port07" too); 0 for any other key.
std::size_t numberOfKey(std::string_view key) {
    // At most nine digits are taken, so the number built below cannot overflow. "Port" alone and
    // longer numbers count as other keys, which storing leaves in place.
    if (key.size() <= kKeyPrefix.size() || key.size() > kKeyPrefix.size() + 9) {
        return 0;
    }
    for (std::size_t i = 0; i < kKeyPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(kKeyPrefix[i]))) {
            return 0;
        }
    }
    std::size_t number = 0;
    for (const char c : key.substr(kKeyPrefix.size())) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    return number;
}

}  // namespace

std::vector<std::string> LoadNetworkPorts(const std::filesystem::path& file) {
    IniDocument doc;
    try {
        doc = ReadIniFile(file);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> ports;
    // A gap does not end the search: with only Port1 and Port3 present, Port3 becomes the second
    // entry.
    for (std::size_t n = 1; n <= kRememberedNetworkPorts; ++n) {
        const std::optional<std::string> value = doc.Read(kSection, keyOf(n));
        if (!value || value->size() > kLongestRememberedPortName || !ParseNetworkPortName(*value) ||
            std::find(ports.begin(), ports.end(), *value) != ports.end()) {
            continue;
        }
        ports.push_back(*value);
    }
    return ports;
}

std::vector<std::string> WithNetworkPortFirst(std::vector<std::string> ports,
                                              const std::string& port) {
    // Erasing first keeps a reopened port from pushing out the oldest one: 16 entries stay 16,
    // while a new name makes 17 and the last is cut.
    std::erase(ports, port);
    ports.insert(ports.begin(), port);
    if (ports.size() > kRememberedNetworkPorts) {
        ports.resize(kRememberedNetworkPorts);
    }
    return ports;
}

void StoreNetworkPorts(const std::filesystem::path& file, const std::vector<std::string>& ports) {
    const std::size_t count = std::min(ports.size(), kRememberedNetworkPorts);
    try {
        IniDocument doc = ReadIniFile(file);
        for (std::size_t n = 1; n <= count; ++n) {
            doc.Write(kSection, keyOf(n), ports[n - 1]);
        }
        // Keys beyond the list, and numbered ones that are never read, would come back.
        doc.Remove(kSection, [count](std::string_view key) {
            // With a count of 3, "Port4" goes as surplus and "Port02" because its digits are not
            // "2"; "Port0" gives 0 and stays.
            const std::size_t number = numberOfKey(key);
            return number != 0 &&
                   (number > count || key.substr(kKeyPrefix.size()) != std::to_string(number));
        });
        WriteFileAtomically(file, doc.Serialize(), MissingFolders::Create);
    } catch (const std::exception&) {
        throw EComPort(16);
    }
}

}  // namespace vexto
