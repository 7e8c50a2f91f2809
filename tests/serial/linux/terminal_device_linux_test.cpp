/*
 * Builds a small imitation of sysfs in a temporary folder, one entry per device number, and checks
 * which numbers MayBeTerminalDevice lets through.
 */
#include "serial/linux/terminal_device_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(MayBeTerminalDevice, OnlyADeviceSysfsFilesElsewhereIsRuledOut) {
    TempDir sys;
    const auto device = [&](const std::string& number, const std::string& subsystem) {
        fs::create_directories(sys / ("class/" + subsystem));
        fs::create_directories(sys / ("dev/char/" + number));
        // The link's parent folder must exist first, or create_symlink throws; for 4:64 the link
        // dev/char/4:64/subsystem points to class/tty.
        fs::create_symlink(sys / ("class/" + subsystem),
                           sys / ("dev/char/" + number + "/subsystem"));
    };
    device("4:64", "tty");
    device("10:130", "misc");  // a watchdog: arms itself when opened
    device("1:3", "mem");
    EXPECT_TRUE(MayBeTerminalDevice(sys.path(), 4, 64));
    // False needs an entry that links to another class, here misc; a missing entry alone does not
    // rule a number out.
    EXPECT_FALSE(MayBeTerminalDevice(sys.path(), 10, 130));
    EXPECT_FALSE(MayBeTerminalDevice(sys.path(), 1, 3));
    // Pseudo-terminals have no entry; the check after opening decides for them.
    EXPECT_TRUE(MayBeTerminalDevice(sys.path(), 136, 3));
}

}  // namespace
}  // namespace vexto
