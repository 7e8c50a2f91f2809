#include <cerrno>

#include "support/platform_expectations.h"

namespace vexto::test {

std::optional<std::string> UncheckedHere(PlatformGap) {
    return std::nullopt;
}

SystemErrors PlatformErrors() {
    return {ENOENT, ETIMEDOUT};
}

}  // namespace vexto::test
