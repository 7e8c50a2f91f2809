// The capture writer on real files in a temporary folder, and on a sink whose writes the test
// holds back; failures are made with a removed file and paths that cannot be appended to.
#include "capture/capture_file.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_file_fixture.h"
#include "support/handover_pump.h"
#include "support/platform_expectations.h"
#include "support/temp_dir.h"

namespace vexto::test {
namespace {

std::string everyByte() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

TEST_F(CaptureFileTest, AppendsEveryByteToWhatTheFileHeld) {
    const auto file = dir / "log.txt";
    WriteFileBytes(file, "before\r\n");
    auto capture = open(file);
    const std::string chunk = everyByte();
    for (int i = 0; i < 3; ++i) {
        capture->Append(chunk);
    }
    capture->Close();
    EXPECT_EQ(ReadFileBytes(file), "before\r\n" + chunk + chunk + chunk);
    EXPECT_TRUE(failures.empty());
}

TEST_F(CaptureFileTest, BytesReachTheFileWhileItStaysOpen) {
    const auto file = dir / "log.txt";
    auto capture = open(file);
    capture->Append(std::string("a\0b", 3));
    EXPECT_TRUE(pump.RunUntil([&] { return ReadFileBytes(file).size() == 3; }));
    capture->Append("c");
    EXPECT_TRUE(pump.RunUntil([&] { return ReadFileBytes(file) == std::string("a\0bc", 4); }));
}

TEST_F(CaptureFileTest, NothingIsLostWhenTheWriterFallsBehind) {
    // A buffer smaller than what arrives makes Append wait for room again and again.
    const auto file = dir / "log.txt";
    CaptureOptions tight;
    tight.maxWaiting = 4096;
    tight.blockSize = 1024;
    auto capture = open(file, tight);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string chunk = std::to_string(i) + "\x80\r\n";
        expected += chunk;
        capture->Append(chunk);
    }
    capture->Close();
    EXPECT_EQ(ReadFileBytes(file), expected);
}

TEST_F(CaptureFileTest, RefusesWhatItCannotAppendTo) {
    const struct {
        std::filesystem::path file;
        std::string reason;
    } cases[] = {
        {dir / "no-folder" / "log.txt", "No such file or directory"},
        {dir.path(), "not a regular file"},
    };
    for (const auto& c : cases) {
        expectRefused(c.file, c.reason);
    }
    // Opening a device reaches its driver (a port raises DTR): each is refused unopened.
    for (const std::filesystem::path& device : DevicePathsThatAreNoFiles()) {
        expectRefused(device, "not a regular file");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no-folder"));
}

TEST_F(CaptureFileTest, ARemovedFileIsAFailure) {
    VEXTO_SKIP_WHERE_UNCHECKED(PlatformGap::RemovedWhileOpen);
    const auto file = dir / "log.txt";
    auto capture = open(file);
    capture->Append("first");
    ASSERT_TRUE(pump.RunUntil([&] { return ReadFileBytes(file) == "first"; }));
    std::filesystem::remove(file);
    capture->Append("second");
    EXPECT_TRUE(pump.RunUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<std::string>{file.string() + ": the file was removed"});
}

// A file on a disk that stops answering: every write waits until the test lets it go.
class StuckSink : public CaptureSink {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool entered = false;  // a write is waiting at the gate
        bool gone = false;     // the sink was destroyed, so its file is closed
        std::size_t written = 0;
    };

    explicit StuckSink(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~StuckSink() override {
        const std::lock_guard lock(m_gate->mutex);
        m_gate->gone = true;
        m_gate->changed.notify_all();
    }
    int Write(std::string_view bytes) override {
        std::unique_lock lock(m_gate->mutex);
        m_gate->entered = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [&] { return m_gate->open; });
        m_gate->written += bytes.size();
        return 0;
    }
    int SyncData() override { return 0; }
    bool Removed() const override { return false; }

private:
    std::shared_ptr<Gate> m_gate;
};

class StalledCaptureTest : public CaptureFileTest {
protected:
    StalledCaptureTest() {
        options.maxWaiting = 4096;
        options.blockSize = 1024;
        options.writeThrough = std::chrono::milliseconds(1);
        options.stallLimit = std::chrono::milliseconds(200);
    }
    ~StalledCaptureTest() override {
        // The thread left behind ends once its write comes back, and closes its file.
        {
            const std::lock_guard lock(gate->mutex);
            gate->open = true;
            gate->changed.notify_all();
        }
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->gone; });
    }

    std::unique_ptr<CaptureWriter> openStuck() {
        return std::make_unique<CaptureWriter>(
            dir / "stuck.log", std::make_unique<StuckSink>(gate), pump,
            [this](const ECaptureFile& error) { failures.push_back(error.Reason()); }, options);
    }

    void waitUntilAWriteIsStuck() {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->entered; });
    }

    std::shared_ptr<StuckSink::Gate> gate = std::make_shared<StuckSink::Gate>();
    CaptureOptions options;
};

TEST_F(StalledCaptureTest, AppendGivesUpOnAFileThatTakesNothingAndReportsItOnce) {
    auto capture = openStuck();
    capture->Append(std::string(1024, 'a'));
    waitUntilAWriteIsStuck();
    // Fills the buffer, then waits for room that never comes: it must come back on its own.
    for (int i = 0; i < 8; ++i) {
        capture->Append(std::string(1024, 'b'));
    }
    EXPECT_TRUE(capture->Failed());
    capture->Append("later bytes are dropped at once");
    EXPECT_TRUE(pump.RunUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(pump.RunPending(), 0u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "the file took no data for 200 ms");
    // Already reported: Close neither waits for the stuck write again nor raises it twice.
    EXPECT_NO_THROW(capture->Close());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(StalledCaptureTest, CloseReturnsWhileTheLastWriteIsStuckAndRaisesTheStall) {
    auto capture = openStuck();
    capture->Append(std::string(100, 'a'));
    waitUntilAWriteIsStuck();
    try {
        capture->Close();
        ADD_FAILURE() << "Close did not raise the stall";
    } catch (const ECaptureFile& error) {
        EXPECT_EQ(error.code().value(), ETIMEDOUT);
        EXPECT_EQ(error.Reason(), "the file took no data for 200 ms");
    }
    capture.reset();
    pump.RunPending();
    EXPECT_TRUE(failures.empty());
}

TEST_F(StalledCaptureTest, ADiskThatIsOnlySlowLosesNothing) {
    // Each write is let through after a while shorter than the limit: no stall, all bytes.
    options.stallLimit = std::chrono::seconds(30);
    auto capture = openStuck();
    std::thread slowDisk([gate = gate] {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->entered; });
        gate->open = true;
        gate->changed.notify_all();
    });
    for (int i = 0; i < 64; ++i) {
        capture->Append(std::string(1000, 'x'));
    }
    EXPECT_NO_THROW(capture->Close());
    slowDisk.join();
    EXPECT_FALSE(capture->Failed());
    EXPECT_TRUE(failures.empty());
    const std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->written, 64000u);
}

}  // namespace
}  // namespace vexto::test
