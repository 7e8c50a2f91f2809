#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto {

class TComPort;

/// Where the settings file lives: $XDG_CONFIG_HOME/VextoCom.ini when that
/// variable is set to an absolute path, else $HOME/.config/VextoCom.ini (the
/// account's home folder from the user database when HOME is unset or
/// relative). Empty when no home folder can be found; storing to an empty
/// path fails and loading from it changes nothing.
/// On Windows: %APPDATA%\VextoCom.ini, since the Windows folder, where the file first lived,
/// is not writable without administrator rights. Settings are always stored here.
std::filesystem::path SettingsFilePath();

/// The file settings are read from: SettingsFilePath(), except on Windows when that file does
/// not exist and VextoCom.ini exists in the Windows folder, so the settings users already have
/// are kept.
std::filesystem::path SettingsFileToLoad();

/// The same rule over given variable values (nullptr for an unset variable),
/// so that the rule can be checked without touching the environment.
std::filesystem::path SettingsFilePathFrom(const char* xdgConfigHome, const char* home);

/// Writes the connection's basic line settings to section "ComPort": Port,
/// BaudRate, CustomBaudRate (only under brCustom), StopBits, DataBits,
/// Parity and FlowControl. Every other line of the file is kept byte for
/// byte; keys are never removed. A file in UTF-16LE with its mark (as Windows
/// tools save it) is written back in UTF-16LE. The file is replaced as a whole
/// (see WriteFileAtomically), so a failed store leaves the old file unchanged.
/// Throws EComPort(16) "Failed to store settings" on any failure, also when
/// the old file exists but cannot be read (rather than overwriting it), and
/// when a UTF-16LE file cannot take the values without loss (see
/// IniDocument::Write).
void StoreSettings(const TComPort& port, const std::filesystem::path& file);

/// Reads section "ComPort" and sets each key on the connection inside one
/// update, the current setting's text being the default of a missing file,
/// section or key. Throws EComPort(17) "Failed to load settings" when the
/// file exists but cannot be read or when setting a value fails (a reopen
/// after a Port change, or applying the line settings at the end of the
/// update); the update is ended then too, and values already set stay.
void LoadSettings(TComPort& port, const std::filesystem::path& file);

/// One value of the settings file, for sections other than "ComPort" (the
/// window's own choices). Nothing when the file, the section or the key is
/// missing, or when the file cannot be read: such a choice then takes its
/// default and the program goes on.
std::optional<std::string> ReadSettingValue(const std::filesystem::path& file,
                                            std::string_view section, std::string_view key);

/// Writes keys of one section with the rules of StoreSettings: every other
/// line kept, the file replaced as a whole. Throws EComPort(16) "Failed to
/// store settings" on any failure.
void StoreSettingValues(const std::filesystem::path& file, std::string_view section,
                        const std::vector<std::pair<std::string, std::string>>& values);

/// CustomBaudRate's text to a rate: a decimal number, or a hexadecimal one
/// with a leading "$" or "0x", each with an optional sign, that fits an int;
/// nothing for any other text.
std::optional<int> ParseCustomBaudRate(std::string_view text);

}  // namespace vexto
