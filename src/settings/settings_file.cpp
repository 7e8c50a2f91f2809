/*
 * Moves a port's line settings between a live connection and one section of an INI document, and
 * reads or writes single values in other sections. Both store functions read the document, change
 * it in memory and replace the file at the end. Loading sets the port's values between BeginUpdate
 * and EndUpdate, and must end the update on failure as well. Exceptions from below become EComPort
 * 16 for storing and 17 for loading, except in the single-value read, which returns nothing.
 */
#include "settings/settings_file.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include "files/file_access.h"
#include "files/ini_file.h"
#include "serial/com_port.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "ComPort";
constexpr int kDefaultCustomBaudRate = 9600;

}  // namespace

// Strips the sign, then the base mark, because from_chars knows neither "+" nor a "$" or "0x"
// prefix. "-$10" gives -16 and "$1C200" gives 115200, while "$" alone gives nothing.
std::optional<int> ParseCustomBaudRate(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with('$')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a second sign here; only digits may follow.
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    // The wider type lets the magnitude exceed int before the sign is applied: "-2147483648" is
    // valid although 2147483648 alone is not.
    long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void StoreSettings(const TComPort& port, const fs::path& file) {
    try {
        IniDocument doc = ReadIniFile(file);
        const PortSettings& s = port.Settings();
        doc.Write(kSection, "Port", s.Port);
        doc.Write(kSection, "BaudRate", ToText(s.BaudRate));
        // Under any other rate a CustomBaudRate already in the file stays as it is, and
        // LoadSettings does not look at it.
        if (s.BaudRate == brCustom) {
            doc.Write(kSection, "CustomBaudRate", std::to_string(s.CustomBaudRate));
        }
        doc.Write(kSection, "StopBits", ToText(s.StopBits));
        doc.Write(kSection, "DataBits", ToText(s.DataBits));
        doc.Write(kSection, "Parity", ToText(s.Parity.Bits));
        doc.Write(kSection, "FlowControl", ToText(GetFlowControl(s.FlowControl)));
        WriteFileAtomically(file, doc.Serialize(), MissingFolders::Create);
    } catch (const std::exception&) {
        throw EComPort(16);
    }
}

std::optional<std::string> ReadSettingValue(const fs::path& file, std::string_view section,
                                            std::string_view key) {
    try {
        return ReadIniFile(file).Read(section, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void StoreSettingValues(const fs::path& file, std::string_view section,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    try {
        IniDocument doc = ReadIniFile(file);
        for (const auto& [key, value] : values) {
            doc.Write(section, key, value);
        }
        WriteFileAtomically(file, doc.Serialize(), MissingFolders::Create);
    } catch (const std::exception&) {
        throw EComPort(16);
    }
}

void LoadSettings(TComPort& port, const fs::path& file) {
    IniDocument doc;
    try {
        doc = ReadIniFile(file);
    } catch (const std::exception&) {
        throw EComPort(17);
    }
    // Falls back to the port's own value as text, so a missing key passes through the same
    // conversion and setter as one that is present.
    const auto read = [&doc](std::string_view key, std::string_view current) {
        std::optional<std::string> value = doc.Read(kSection, key);
        return value ? std::move(*value) : std::string(current);
    };

    port.BeginUpdate();
    try {
        port.SetPort(read("Port", port.Settings().Port));
        port.SetBaudRate(BaudRateFromText(read("BaudRate", ToText(port.Settings().BaudRate))));
        // Tests the rate set just above, so the order matters. A missing or unparsable custom rate
        // becomes 9600, not the port's current custom rate.
        if (port.Settings().BaudRate == brCustom) {
            const std::optional<std::string> text = doc.Read(kSection, "CustomBaudRate");
            port.SetCustomBaudRate(text
                                       ? ParseCustomBaudRate(*text).value_or(kDefaultCustomBaudRate)
                                       : kDefaultCustomBaudRate);
        }
        port.SetStopBits(StopBitsFromText(read("StopBits", ToText(port.Settings().StopBits))));
        port.SetDataBits(DataBitsFromText(read("DataBits", ToText(port.Settings().DataBits))));
        port.SetParityBits(ParityBitsFromText(read("Parity", ToText(port.Settings().Parity.Bits))));
        port.SetFlowControl(FlowControlFromText(
            read("FlowControl", ToText(GetFlowControl(port.Settings().FlowControl)))));
    } catch (const std::exception&) {
        // BeginUpdate has to be matched even though a setter threw, or the port would stay in its
        // update.
        try {
            port.EndUpdate();
        } catch (const std::exception&) {
            // The load has failed already; that failure is the one reported.
        }
        throw EComPort(17);
    }
    // This EndUpdate stands outside the first try block, so that a throw from it does not lead to
    // a second EndUpdate in that handler.
    try {
        port.EndUpdate();
    } catch (const std::exception&) {
        throw EComPort(17);
    }
}

}  // namespace vexto
