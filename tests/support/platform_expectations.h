// What a test may expect of the system it runs on, asked of the platform rather than assumed.
#pragma once

#include <optional>
#include <string>

namespace vexto::test {

/// Behaviours some systems the tests run on cannot show.
enum class PlatformGap {
    ExclusiveOpen,     // a second open of an open port is refused
    CustomRates,       // a rate outside the standard list can be set
    RemovedWhileOpen,  // an open file tells that its name was removed
};

/// Why `gap` cannot be checked here, or nothing when it can.
std::optional<std::string> UncheckedHere(PlatformGap gap);

/// The system error numbers tests compare with.
struct SystemErrors {
    int notFound;  // opening a port that does not exist
    int timedOut;  // a write that missed its deadline
};
SystemErrors PlatformErrors();

}  // namespace vexto::test

/// Marks the test as not checked on this system, with the reason, when it shows `gap`.
#define VEXTO_SKIP_WHERE_UNCHECKED(gap)                                  \
    if (const auto vextoUnchecked = ::vexto::test::UncheckedHere(gap)) { \
        GTEST_SKIP() << "not checked here: " << *vextoUnchecked;         \
    }

#include <filesystem>
#include <vector>

namespace vexto::test {

/// The port a new connection starts with, in the platform's naming.
std::string ExpectedStartPort();

/// The file name of the test program `base`, as the system names a program's file.
std::string ProgramFileName(const std::string& base);

/// Paths that name a device rather than a file; file access refuses each without opening it.
std::vector<std::filesystem::path> DevicePathsThatAreNoFiles();

}  // namespace vexto::test
