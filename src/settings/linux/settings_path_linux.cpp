// Where the settings file lives on Linux: the XDG configuration folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "VextoCom.ini";

bool isAbsolutePath(const char* value) {
    return value != nullptr && value[0] == '/';
}

/// The home folder of the account we run as, from the user database.
std::string accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || !isAbsolutePath(result->pw_dir)) {
        return {};
    }
    return result->pw_dir;
}

}  // namespace

fs::path SettingsFilePathFrom(const char* xdgConfigHome, const char* home) {
    // The XDG rules say a relative value is invalid and must be ignored.
    if (isAbsolutePath(xdgConfigHome)) {
        return fs::path(xdgConfigHome) / kFileName;
    }
    std::string homeFolder = isAbsolutePath(home) ? std::string(home) : accountHome();
    if (homeFolder.empty()) {
        return {};
    }
    return fs::path(homeFolder) / ".config" / kFileName;
}

fs::path SettingsFilePath() {
    return SettingsFilePathFrom(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace vexto

namespace vexto {

std::filesystem::path SettingsFileToLoad() {
    return SettingsFilePath();
}

}  // namespace vexto
