/*
 * Answers the tests' platform questions with fixed Linux values; no gap is ever reported, so
 * VEXTO_SKIP_WHERE_UNCHECKED skips nothing here.
 */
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

namespace vexto::test {

std::string ExpectedStartPort() {
    return "ttyS1";
}

std::string ProgramFileName(const std::string& base) {
    return base;
}

std::vector<std::filesystem::path> DevicePathsThatAreNoFiles() {
    return {"/dev/null", "/dev/zero"};
}

}  // namespace vexto::test
