// The capture's case that stands on a Linux-only fixture: a full disk made with a file size
// limit.
#include <gtest/gtest.h>

#include "qt/capture_fixture.h"
#include "support/file_size_limit.h"

namespace vexto::test {
namespace {

TEST_F(CaptureTest, AFullDiskGivesOneBoxAndReceptionGoesOn) {
    showAndActivate();
    openOnDevice();
    const auto file = dir() / "log.txt";
    startCapture(file);
    const std::string first(40 * 1024, 'P');
    {
        // Files may grow to 16 KiB: the capture file fills while the pane takes it all.
        const FileSizeLimit full(16 * 1024);
        // The line holds a few KiB: each piece goes once the window has taken the last.
        for (std::size_t at = 0; at < first.size(); at += 1024) {
            ASSERT_TRUE(device->write(first.substr(at, 1024)));
            ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Size() == at + 1024; }));
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.isEmpty(); }));
    }
    EXPECT_EQ(
        errors,
        QStringList{QString("Capture to file %1 stopped: File too large.").arg(ShownPath(file))});
    EXPECT_FALSE(captureAction()->isChecked());
    ASSERT_TRUE(device->write("QQ"));
    EXPECT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == first + "QQ"; }));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(ReadFileBytes(file), std::string(16 * 1024, 'P'));
}

}  // namespace
}  // namespace vexto::test
