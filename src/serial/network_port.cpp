#include "serial/network_port.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vexto {

namespace {

struct Scheme {
    std::string_view prefix;
    NetworkProtocol protocol;
};
// Prefixes must be in lower case, since startsWithIgnoringCase lowers only the text it compares
// with them.
constexpr std::array<Scheme, 2> kSchemes{{
    {"rfc2217://", NetworkProtocol::Rfc2217},
    {"tcp://", NetworkProtocol::RawTcp},
}};

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// At most five digits keep the value at or below 99999, so it cannot overflow before the range
// check: 65535 passes, 65536 and 0 do not. Leading zeros use up digits: 00080 gives 80, 000080
// nothing.
std::optional<std::uint16_t> portNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool hostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name) {
    for (const Scheme& scheme : kSchemes) {
        if (!startsWithIgnoringCase(name, scheme.prefix)) {
            continue;
        }
        std::string_view rest = name.substr(scheme.prefix.size());
        // Only one closing slash is dropped; a second one stays in the port text and fails there.
        if (!rest.empty() && rest.back() == '/') {
            rest.remove_suffix(1);
        }
        NetworkPortName parsed;
        parsed.protocol = scheme.protocol;
        parsed.where = std::string(rest);
        std::string_view portText;
        if (!rest.empty() && rest.front() == '[') {
            const auto close = rest.find(']');
            if (close == std::string_view::npos || close + 1 >= rest.size() ||
                rest[close + 1] != ':') {
                return std::nullopt;
            }
            const std::string_view address = rest.substr(1, close - 1);
            // An address of hex digits, colons and dots, with an interface after a % for a
            // link-local one.
            const std::string_view digits = address.substr(0, address.find('%'));
            // For fe80::1%eth0, digits is fe80::1 and zone is eth0. digits is shorter than address
            // exactly when there is a %, so the test below can refuse an empty zone yet accept an
            // address without one.
            const std::string_view zone =
                digits.size() < address.size() ? address.substr(digits.size() + 1) : "";
            if (digits.empty() ||
                digits.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
                (digits.size() < address.size() &&
                 (zone.empty() || !std::all_of(zone.begin(), zone.end(), hostNameChar)))) {
                return std::nullopt;
            }
            parsed.host = std::string(address);
            portText = rest.substr(close + 2);
        } else {
            // A colon is no host character, so an IPv6 address without brackets, such as ::1:4000,
            // splits at its last colon and is then refused in the loop below.
            const auto colon = rest.rfind(':');
            if (colon == std::string_view::npos || colon == 0) {
                return std::nullopt;
            }
            const std::string_view host = rest.substr(0, colon);
            for (const char c : host) {
                if (!hostNameChar(c)) {
                    return std::nullopt;
                }
            }
            parsed.host = std::string(host);
            portText = rest.substr(colon + 1);
        }
        const auto number = portNumber(portText);
        if (!number) {
            return std::nullopt;
        }
        parsed.port = *number;
        return parsed;
    }
    return std::nullopt;
}

bool LooksLikeNetworkPortName(std::string_view name) {
    for (const Scheme& scheme : kSchemes) {
        if (startsWithIgnoringCase(name, scheme.prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace vexto
