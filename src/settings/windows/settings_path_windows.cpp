// Where the settings file lives on Windows: the roaming application-data folder, with the
// Windows folder's file read while the new place has none.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "settings/settings_file.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kFileName = L"VextoCom.ini";

fs::path windowsFolderFile() {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    return fs::path(std::wstring(folder, n)) / kFileName;
}

bool isAbsolutePath(const char* value) {
    return value != nullptr && value[0] != '\0' && fs::path(value).is_absolute();
}

}  // namespace

// On Windows the first value is %APPDATA%; the second is unused.
fs::path SettingsFilePathFrom(const char* appData, const char* /*home*/) {
    if (!isAbsolutePath(appData)) {
        return {};
    }
    return fs::path(appData) / kFileName;
}

fs::path SettingsFilePath() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0' || !fs::path(appData).is_absolute()) {
        return {};
    }
    return fs::path(appData) / kFileName;
}

fs::path SettingsFileToLoad() {
    const fs::path own = SettingsFilePath();
    std::error_code ec;
    if (!own.empty() && fs::exists(own, ec)) {
        return own;
    }
    const fs::path old = windowsFolderFile();
    if (!old.empty() && fs::is_regular_file(old, ec)) {
        return old;
    }
    return own;
}

}  // namespace vexto
