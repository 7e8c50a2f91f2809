// On Windows a program's own folders come from APPDATA and LOCALAPPDATA (the settings file's
// among them); the XDG ones are set too, for what reads them alike on both systems.
#include <cstdlib>
#include <memory>

#include "support/private_home.h"
#include "support/temp_dir.h"

namespace vexto::test {

void UsePrivateHome(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const struct {
        const wchar_t* variable;
        const char* below;
    } places[] = {{L"APPDATA", "appdata"},        {L"LOCALAPPDATA", "localappdata"},
                  {L"XDG_CONFIG_HOME", "config"}, {L"XDG_STATE_HOME", "state"},
                  {L"XDG_DATA_HOME", "data"},     {L"XDG_CACHE_HOME", "cache"},
                  {L"XDG_RUNTIME_DIR", "runtime"}};
    ::_wputenv_s(L"HOME", folder.c_str());
    ::_wputenv_s(L"USERPROFILE", folder.c_str());
    for (const auto& place : places) {
        const fs::path path = folder / place.below;
        fs::create_directories(path);
        ::_wputenv_s(place.variable, path.c_str());
    }
}

void UsePrivateHome() {
    static const auto home = std::make_unique<TempDir>();
    UsePrivateHome(home->path());
}

}  // namespace vexto::test
