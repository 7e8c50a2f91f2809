/*
 * Exercises WriteFileAtomically on a real file system, each test in a temporary folder of its own.
 * The tests look at both outcomes of a write: the bytes, permissions and links after a success,
 * and the reported step plus the untouched old state after a failure. Counting folder entries
 * afterwards shows whether a temporary file was left behind. The disk-full test changes
 * process-wide limits and signal handling, so it puts both back before its last checks.
 */
#include "serial/file_access.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Counts direct entries only, hidden ones included, so a leftover temporary file shows up whatever
// its name.
std::ptrdiff_t entriesIn(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

AtomicWriteStep failedStep(const fs::path& file, MissingFolders folders = MissingFolders::Fail) {
    try {
        WriteFileAtomically(file, "x", folders);
    } catch (const AtomicWriteError& e) {
        return e.Step();
    }
    // Reached only when nothing was thrown. The recorded failure matters because the Create
    // returned below could equal the step the caller expects.
    ADD_FAILURE() << "the write to " << file << " was reported as done";
    return AtomicWriteStep::Create;
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
    TempDir dir;
    const fs::path file = dir / "a" / "b" / "x.ini";
    WriteFileAtomically(file, "first", MissingFolders::Create);
    EXPECT_EQ(ReadFileBytes(file), "first");
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file should have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666 & ~mask));

    fs::permissions(file, fs::perms(0640));
    WriteFileAtomically(file, "second\r\n");
    EXPECT_EQ(ReadFileBytes(file), "second\r\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    // No temporary file stays behind.
    EXPECT_EQ(entriesIn(file.parent_path()), 1);
}

TEST(AtomicFile, ReplacesALinksTargetAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir / "real");
    WriteFileBytes(dir / "real" / "x.ini", "old");
    // A relative link target is resolved from the link's own folder, not from the working
    // directory.
    fs::create_symlink("real/x.ini", dir / "link.ini");
    fs::create_symlink("nowhere.ini", dir / "dangling.ini");

    WriteFileAtomically(dir / "link.ini", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFileBytes(dir / "real" / "x.ini"), "new");

    WriteFileAtomically(dir / "dangling.ini", "created");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.ini"));
    EXPECT_EQ(ReadFileBytes(dir / "nowhere.ini"), "created");
}

TEST(AtomicFile, NamesTheStepThatFailedAndLeavesNothingBehind) {
    TempDir dir;
    // The target is a folder: everything is written, then it cannot take its place.
    fs::create_directories(dir / "target.ini" / "occupied");
    EXPECT_EQ(failedStep(dir / "target.ini"), AtomicWriteStep::Replace);
    EXPECT_TRUE(fs::is_directory(dir / "target.ini" / "occupied"));
    EXPECT_EQ(entriesIn(dir.path()), 1);

    // Below a regular file nothing can be created, asked to make folders or not.
    WriteFileBytes(dir / "plain", "x");
    EXPECT_EQ(failedStep(dir / "plain" / "x.ini"), AtomicWriteStep::Create);
    EXPECT_EQ(failedStep(dir / "plain" / "sub" / "x.ini", MissingFolders::Create),
              AtomicWriteStep::Create);
    // A missing folder is not made unless asked for.
    EXPECT_EQ(failedStep(dir / "missing" / "x.ini"), AtomicWriteStep::Create);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The link points to itself, so following it can never reach a file.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(failedStep(dir / "loop"), AtomicWriteStep::Create);
}

// A full disk, simulated with a file size limit, which binds root as well.
TEST(AtomicFile, WriteThatRunsOutOfSpaceKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    WriteFileBytes(file, "old content\r\n");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with EFBIG.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so the process may raise it again later. The 100 new bytes cannot
    // fit into 8.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        WriteFileAtomically(file, std::string(100, 'n'));
        ADD_FAILURE() << "the write past the size limit was reported as done";
    } catch (const AtomicWriteError& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
        EXPECT_EQ(e.Step(), AtomicWriteStep::Write);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(ReadFileBytes(file), "old content\r\n");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

}  // namespace
}  // namespace vexto
