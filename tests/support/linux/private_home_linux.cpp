/*
 * Redirects HOME and five XDG variables of this process into one folder, overwriting earlier
 * values and making the XDG subfolders on the way.
 */
#include "support/private_home.h"

#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

namespace vexto::test {

void UsePrivateHome(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const struct {
        const char* variable;
        const char* below;
    } places[] = {{"XDG_CONFIG_HOME", "config"},
                  {"XDG_STATE_HOME", "state"},
                  {"XDG_DATA_HOME", "data"},
                  {"XDG_CACHE_HOME", "cache"},
                  {"XDG_RUNTIME_DIR", "runtime"}};
    ::setenv("HOME", folder.c_str(), 1);
    for (const auto& place : places) {
        const fs::path path = folder / place.below;
        // A folder that already exists is no error, so the same home can serve again.
        fs::create_directories(path);
        ::setenv(place.variable, path.c_str(), 1);
    }
    // Qt takes a runtime folder only when no one else may enter it.
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

void UsePrivateHome() {
    // Static, so a second call reuses the same folder, which lasts until static destruction at
    // exit.
    static const auto home = std::make_unique<TempDir>();
    UsePrivateHome(home->path());
}

}  // namespace vexto::test
