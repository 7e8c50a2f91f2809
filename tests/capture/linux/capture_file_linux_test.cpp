// The capture writer where Linux can make failures the other platforms cannot: a FIFO in the
// file's place, and a file size limit that stands for a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "capture/capture_file_fixture.h"
#include "support/file_size_limit.h"
#include "support/handover_pump.h"
#include "support/temp_dir.h"

namespace vexto::test {
namespace {

TEST_F(CaptureFileTest, RefusesAFifo) {
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expectRefused(fifo, "not a regular file");  // nobody reads it: a blocking open would hang
}

TEST_F(CaptureFileTest, AFullDiskIsReportedOnceAndEndsTheCapture) {
    const auto file = dir / "log.txt";
    WriteFileBytes(file, "kept");
    std::unique_ptr<CaptureWriter> capture = open(file);
    {
        const FileSizeLimit full(64 * 1024);
        for (int i = 0; i < 64; ++i) {
            capture->Append(std::string(4096, static_cast<char>('A' + i % 26)));
        }
        EXPECT_TRUE(pump.RunUntil([&] { return !failures.empty(); }));
        EXPECT_TRUE(capture->Failed());
        capture->Append("more");  // dropped, and no second report
        pump.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(failures, std::vector<std::string>{file.string() + ": File too large"});
    EXPECT_NO_THROW(capture->Close());  // already reported
    const std::string onDisk = ReadFileBytes(file);
    EXPECT_EQ(onDisk.size(), 64u * 1024);
    EXPECT_EQ(onDisk.substr(0, 5), "keptA");
}

TEST_F(CaptureFileTest, CloseRaisesAFailureNotYetReportedAndNothingReportsItAgain) {
    const auto file = dir / "log.txt";
    auto capture = open(file);
    {
        const FileSizeLimit full(16);
        capture->Append(std::string(100, 'x'));
        ASSERT_TRUE(pump.WaitForPosted());
    }
    try {
        capture->Close();
        ADD_FAILURE() << "Close did not raise the failure";
    } catch (const ECaptureFile& error) {
        EXPECT_EQ(error.code().value(), EFBIG);
        EXPECT_EQ(error.File(), file);
    }
    capture.reset();
    pump.RunPending();
    EXPECT_TRUE(failures.empty());
}

TEST_F(CaptureFileTest, AReportArrivingAfterTheWriterIsGoneDoesNothing) {
    auto capture = open(dir / "log.txt");
    {
        const FileSizeLimit full(16);
        capture->Append(std::string(100, 'x'));
        ASSERT_TRUE(pump.WaitForPosted());
    }
    capture.reset();
    EXPECT_EQ(pump.RunPending(), 1u);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vexto::test
