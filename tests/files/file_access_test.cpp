// Atomic replacement as every platform does it.
#include "files/file_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "files/file_access_checks.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(AtomicFile, NamesTheStepThatFailedAndLeavesNothingBehind) {
    TempDir dir;
    // A folder holds the target's place, and the finished file cannot take it.
    fs::create_directories(dir / "target.ini" / "occupied");
    EXPECT_EQ(test::FailedStep(dir / "target.ini"), AtomicWriteStep::Replace);
    EXPECT_TRUE(fs::is_directory(dir / "target.ini" / "occupied"));
    EXPECT_EQ(test::EntriesIn(dir.path()), 1);

    // Below a regular file nothing can be created, asked to make folders or not.
    WriteFileBytes(dir / "plain", "x");
    EXPECT_EQ(test::FailedStep(dir / "plain" / "x.ini"), AtomicWriteStep::Create);
    EXPECT_EQ(test::FailedStep(dir / "plain" / "sub" / "x.ini", MissingFolders::Create),
              AtomicWriteStep::Create);
    // A missing folder is not made unless asked for.
    EXPECT_EQ(test::FailedStep(dir / "missing" / "x.ini"), AtomicWriteStep::Create);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// What a source hands out: the pieces of `content`, at most `piece` bytes at a time.
ByteSource sourceOf(const std::string& content, std::size_t piece) {
    return [&content, piece, at = std::size_t{0}](char* buffer, std::size_t capacity) mutable {
        const std::size_t count = std::min({piece, capacity, content.size() - at});
        std::copy_n(content.data() + at, count, buffer);
        at += count;
        return count;
    };
}

TEST(AtomicFile, WritesWhatASourceHandsOutAndKeepsTheOldFileWhenItFails) {
    TempDir dir;
    const fs::path file = dir / "log.txt";
    std::string content;
    for (int i = 0; content.size() < 300 * 1024; ++i) {
        content += std::to_string(i) + ' ';
    }
    // Pieces that straddle the writer's buffer.
    WriteFileAtomically(file, sourceOf(content, 50'001));
    EXPECT_EQ(ReadFileBytes(file), content);

    std::size_t calls = 0;
    const ByteSource failing = [&](char* buffer, std::size_t capacity) -> std::size_t {
        if (++calls == 3) {
            throw std::runtime_error("the source broke");
        }
        std::fill_n(buffer, capacity, 'x');
        return capacity;
    };
    EXPECT_THROW(WriteFileAtomically(file, failing), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(file), content);
    EXPECT_EQ(test::EntriesIn(dir.path()), 1);
}

}  // namespace
}  // namespace vexto
