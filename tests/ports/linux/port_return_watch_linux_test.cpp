/*
 * Follows a PortReturnWatch through a device's departure and return, with pseudo-terminals under a
 * link in a temporary folder. A test usually identifies the device behind the link, unplugs it,
 * starts the watch and then changes what the link leads to. The descriptor tells that something
 * changed, and Check() decides whether that change is the device's return.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <functional>
#include <string>

#include "ports/port_return_watch.h"
#include "support/returning_device.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReturningDevice;
using test::TempDir;

// Bounds a single poll, so a missed wake fails the test instead of hanging it.
constexpr int kDeadlineMs = 10000;

// Waits for the watch's descriptor to wake and asks it until the device is
// back or the deadline has passed.
bool waitUntilBack(PortReturnWatch& watch) {
    // Loops because a wake may come from a step on the way, such as a folder being made, when
    // Check() still says no. The steady clock keeps the deadline free of changes to the system
    // time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{static_cast<int>(watch.WaitHandle()), POLLIN, 0};
        if (::poll(&p, 1, kDeadlineMs) > 0 && watch.Check()) {
            return true;
        }
    }
    return false;
}

// Waits for one wake without calling Check(), so a test can look at the two answers separately.
bool wakes(const PortReturnWatch& watch) {
    pollfd p{static_cast<int>(watch.WaitHandle()), POLLIN, 0};
    return ::poll(&p, 1, kDeadlineMs) > 0;
}

class PortReturnWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sysfs tree that knows /dev/null as a memory device, as the real one does.
        struct stat null {};
        ASSERT_EQ(::stat("/dev/null", &null), 0);
        // The entry is named by device number, major:minor; /dev/null is 1:3 on Linux, which gives
        // dev/char/1:3. Its subsystem link ends in "mem" and tells it from a terminal. The
        // pseudo-terminals get no entry here and must still count as back.
        const fs::path entry =
            sysfs() / "dev" / "char" /
            (std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev)));
        fs::create_directories(entry);
        fs::create_directories(sysfs() / "class" / "mem");
        fs::create_symlink(sysfs() / "class" / "mem", entry / "subsystem");
        fs::create_directories(dir / "by-id");
    }

    fs::path sysfs() const { return dir / "sys"; }
    std::string linkPath() const { return (dir / "by-id" / "usb-board-if00").string(); }

    TempDir dir;
};

TEST_F(PortReturnWatchTest, OnlyATerminalDeviceUnderTheLinkIsBack) {
    struct Case {
        const char* what;
        std::function<fs::path(ReturningDevice&)> target;  // empty path: plug the device in
        bool back;
    };
    const Case cases[] = {
        {"a new pseudo-terminal", [](ReturningDevice&) { return fs::path(); }, true},
        {"a regular file",
         [this](ReturningDevice&) {
             test::WriteFileBytes(dir / "file", "x");
             return dir / "file";
         },
         false},
        {"a character device of another kind",
         [](ReturningDevice&) { return fs::path("/dev/null"); }, false},
        {"a folder", [this](ReturningDevice&) { return dir.path(); }, false},
        {"nothing", [this](ReturningDevice&) { return dir / "missing"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReturningDevice device(linkPath());
        const auto departed = IdentifyDevice(linkPath());
        ASSERT_TRUE(departed);
        device.unplug();
        PortReturnWatch watch(linkPath(), departed, sysfs());
        // The link leads nowhere yet, so a later yes can come only from what the case puts there.
        EXPECT_FALSE(watch.Check());

        const fs::path target = c.target(device);
        if (target.empty()) {
            device.plugIn();
        } else {
            device.pointLinkAt(target);
        }
        // The wake is expected even where the answer is no, since the link itself has changed.
        ASSERT_TRUE(wakes(watch));
        EXPECT_EQ(watch.Check(), c.back);
        // The next case uses the same path and has to start without this link.
        fs::remove(linkPath());
    }
}

TEST_F(PortReturnWatchTest, WhatTheDepartedDeviceLeftBehindIsNotItsReturn) {
    // A USB adapter's line hangs up before its node and links are removed:
    // for a moment the path still leads to the departed device.
    ReturningDevice device(linkPath());
    const auto departed = IdentifyDevice(linkPath());
    ASSERT_TRUE(departed);

    // The device is still plugged in, so the path leads to the very device recorded as departed.
    PortReturnWatch watch(linkPath(), departed, sysfs());
    EXPECT_FALSE(watch.Check());
    EXPECT_TRUE(PortReturnWatch(linkPath(), std::nullopt, sysfs()).Check())
        << "the same path counts as back when nothing departed from it";

    device.unplug();
    // The removal wakes the watch too, but with the path empty there is nothing to report until
    // plugIn().
    ASSERT_TRUE(wakes(watch));
    EXPECT_FALSE(watch.Check());
    device.plugIn();
    EXPECT_TRUE(waitUntilBack(watch));
}

TEST_F(PortReturnWatchTest, BackAlreadyWhenTheWatchStarts) {
    ReturningDevice device(linkPath());
    const auto departed = IdentifyDevice(linkPath());
    // Opened before unplug(), while the first device still has its node, so the two are different
    // devices.
    test::PtyPair successor;
    device.unplug();
    device.pointLinkAt(successor.slavePath());
    // The link was changed before the watch existed, so no wake can be counted on and the first
    // Check() must find the device by itself.
    PortReturnWatch watch(linkPath(), departed, sysfs());
    EXPECT_TRUE(watch.Check());
}

TEST_F(PortReturnWatchTest, FolderRemovedWithItsLastLinkIsWatchedFromAbove) {
    const fs::path folder = dir / "serial" / "by-id";
    fs::create_directories(folder);
    const std::string link = (folder / "usb-board-if00").string();
    ReturningDevice device(link);
    const auto departed = IdentifyDevice(link);
    device.unplug();
    // Takes away both serial and by-id, which leaves dir as the nearest folder that still exists
    // when the watch starts.
    fs::remove_all(dir / "serial");

    PortReturnWatch watch(link, departed, sysfs());
    EXPECT_FALSE(watch.Check());
    // The folders come back level by level before the link does, so several wakes may pass before
    // Check() says yes.
    fs::create_directories(folder);
    device.plugIn();
    EXPECT_TRUE(waitUntilBack(watch));
}

TEST_F(PortReturnWatchTest, TargetThatAppearsBehindAnUnchangedLinkIsBack) {
    // The link stays; what it names appears later in another folder, as a
    // by-id link that udev made before the node it points to.
    fs::create_directories(dir / "dev");
    const fs::path node = dir / "dev" / "adapter0";
    // A relative target counts from the link's own folder: by-id/../dev/adapter0 is dev/adapter0,
    // the same path as node.
    fs::create_symlink("../dev/adapter0", linkPath());

    PortReturnWatch watch(linkPath(), std::nullopt, sysfs());
    EXPECT_FALSE(watch.Check());
    // This changes dev and leaves by-id untouched, so watching the link's folder alone would miss
    // it.
    ReturningDevice device(node);
    EXPECT_TRUE(waitUntilBack(watch));
}

}  // namespace
}  // namespace vexto
