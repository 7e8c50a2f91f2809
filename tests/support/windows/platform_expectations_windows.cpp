/*
 * Supplies the answers in which Windows differs for the shared tests: checks to skip under Wine,
 * error codes, port and file names. Only UncheckedHere looks at the running system; the other
 * functions return fixed values.
 */
#include <windows.h>

#include "support/platform_expectations.h"

namespace vexto::test {
namespace {

bool underWine() {
    // Wine's ntdll exports wine_get_version and Windows' own does not, so finding the export
    // decides; it is never called.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

std::optional<std::string> UncheckedHere(PlatformGap gap) {
    // On Windows itself no gap applies, so each check runs.
    if (!underWine()) {
        return std::nullopt;
    }
    switch (gap) {
        case PlatformGap::ExclusiveOpen:
            return "Wine does not refuse a second open of a port opened with share mode 0";
        case PlatformGap::CustomRates:
            return "Wine's SetCommState refuses rates outside the standard list";
        case PlatformGap::RemovedWhileOpen:
            return "Wine shows other handles of a removed file no pending delete";
    }
    return std::nullopt;
}

SystemErrors PlatformErrors() {
    return {ERROR_FILE_NOT_FOUND, ERROR_TIMEOUT};
}

}  // namespace vexto::test

namespace vexto::test {

std::string ExpectedStartPort() {
    return "COM2";
}

std::string ProgramFileName(const std::string& base) {
    return base + ".exe";
}

std::vector<std::filesystem::path> DevicePathsThatAreNoFiles() {
    // COM5 is one of the ports scripts/windows-test joins to a pseudo-terminal.
    return {"NUL", "nul.txt", "\\\\.\\COM5", "COM5"};
}

}  // namespace vexto::test
