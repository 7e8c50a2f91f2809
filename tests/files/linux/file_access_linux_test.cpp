// Atomic replacement and regular-file reading where Linux shows more: permissions, links, a
// file size limit, writers killed by signal, flock on leftovers, and opens seen by inotify.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "files/file_access.h"
#include "files/file_access_checks.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
    TempDir dir;
    const fs::path file = dir / "a" / "b" / "x.ini";
    // The folders a and a/b do not exist yet, and this argument has them made. The second write
    // leaves it out because the folder is there by then.
    WriteFileAtomically(file, "first", MissingFolders::Create);
    EXPECT_EQ(ReadFileBytes(file), "first");
    // The mask can only be read by setting it, so it goes to 0 for a moment and the next line puts
    // it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets what a plain create would give: with a mask of 022, 0666 & ~022 is 0644.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666 & ~mask));

    // Under a mask of 022 a new file would get 0644, so finding 0640 after the next write shows
    // that the old file's permissions went over to its replacement.
    fs::permissions(file, fs::perms(0640));
    WriteFileAtomically(file, "second\r\n");
    EXPECT_EQ(ReadFileBytes(file), "second\r\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    // No temporary file stays behind.
    EXPECT_EQ(test::EntriesIn(file.parent_path()), 1);
}

TEST(AtomicFile, ReplacesALinksTargetAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir / "real");
    WriteFileBytes(dir / "real" / "x.ini", "old");
    // A relative link target is resolved from the link's own folder, so both links lead into `dir`
    // whatever the working directory is.
    fs::create_symlink("real/x.ini", dir / "link.ini");
    fs::create_symlink("nowhere.ini", dir / "dangling.ini");

    // Renaming a new file over link.ini itself would leave a regular file there and "old" in
    // real/x.ini; the two checks below catch one half of that each.
    WriteFileAtomically(dir / "link.ini", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFileBytes(dir / "real" / "x.ini"), "new");

    WriteFileAtomically(dir / "dangling.ini", "created");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.ini"));
    EXPECT_EQ(ReadFileBytes(dir / "nowhere.ini"), "created");
}

TEST(AtomicFile, ALinkThatLoopsCannotBeWritten) {
    TempDir dir;
    // The link names itself, so following it never reaches a file. The write has to fail at its
    // first step, and the single entry counted is the link: no temporary file was left beside it.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(test::FailedStep(dir / "loop"), AtomicWriteStep::Create);
    EXPECT_EQ(test::EntriesIn(dir.path()), 1);
}

// A full disk, simulated with a file size limit, which binds root as well.
TEST(AtomicFile, WriteThatRunsOutOfSpaceKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    WriteFileBytes(file, "old content\r\n");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit the kernel sends SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call fails with EFBIG instead and the error can be checked.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so the process may raise it again without privileges. Of the 100
    // bytes written below, 8 fit.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        WriteFileAtomically(file, std::string(100, 'n'));
        ADD_FAILURE() << "the write past the size limit was reported as done";
    } catch (const AtomicWriteError& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
        EXPECT_EQ(e.Step(), AtomicWriteStep::Write);
    }
    // The limit binds the whole process, so it is lifted before later tests write, and before the
    // old signal handler is back in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(ReadFileBytes(file), "old content\r\n");
    EXPECT_EQ(test::EntriesIn(dir.path()), 1);
}

// Writers killed at random moments, many times over.
TEST(AtomicFile, KilledWritersLeaveTheOldOrTheNewFileAndNothingThatStays) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    // The two contents differ in both letter and length, so a torn, mixed or cut file equals
    // neither of them.
    const std::string first(256 * 1024, 'a');
    const std::string second(128 * 1024, 'b');
    WriteFileBytes(file, first);
    std::mt19937 random(15);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child stays inside this block: it loops until killed, or leaves through _exit,
            // which skips destructors and exit handlers. Otherwise it would run on as a second
            // copy of the test program, with its own TempDir object for the same folder.
            try {
                for (int i = 0;; ++i) {
                    WriteFileAtomically(file, i % 2 == 0 ? second : first);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        // The delay is 0 to 19,999 microseconds. The fixed seed repeats the same delays in each
        // run, though not the same moments within a write.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and makes sure it is gone before the file is read. A child that
        // left through _exit(1) is not WIFSIGNALED, so a writer that failed is not mistaken for a
        // killed one.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself in round " << round;
        const std::string now = ReadFileBytes(file);
        EXPECT_TRUE(now == first || now == second)
            << "round " << round << ": a file of " << now.size() << " bytes";
    }
    // The kills may have left temporary files behind. This write has to clear them, which is why
    // one entry is expected only after it.
    WriteFileAtomically(file, "last");
    EXPECT_EQ(ReadFileBytes(file), "last");
    EXPECT_EQ(test::EntriesIn(dir.path()), 1);
}

TEST(AtomicFile, TheNextWriteRemovesWhatDeadWritersLeftAndNothingElse) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    WriteFileBytes(file, "old");
    // Left by a writer that was killed: nobody holds its lock any more.
    WriteFileBytes(dir / ".x.ini.partial-Ab12Cd", "torn");
    // A writer that is still at work holds the lock on its file.
    WriteFileBytes(dir / ".x.ini.partial-Ef34Gh", "busy");
    // An flock lock belongs to the open file description, not to the process, so this descriptor
    // can play another writer from within the test. It must stay open until the write below is
    // over.
    const int live = ::open((dir / ".x.ini.partial-Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Look-alikes and another file's leftover are not this write's business.
    const std::set<std::string> strangers = {".x.ini.partial-toolong", ".x.ini.backup",
                                             ".y.ini.partial-Ab12Cd", "x.ini.partial-Ab12Cd"};
    // Each name misses the pattern in one way: seven characters after the dash instead of six,
    // another word, another file's name, no leading dot.
    for (const std::string& name : strangers) {
        WriteFileBytes(dir / name, "keep");
    }
    // This name does fit the pattern, with six characters after the dash, but it belongs to a
    // folder, which has to stay.
    fs::create_directory(dir / ".x.ini.partial-Folder");

    WriteFileAtomically(file, "new");
    ::close(live);

    std::set<std::string> expected = strangers;
    expected.insert({"x.ini", ".x.ini.partial-Ef34Gh", ".x.ini.partial-Folder"});
    EXPECT_EQ(test::NamesIn(dir.path()), expected);
    EXPECT_EQ(ReadFileBytes(file), "new");
}

TEST(RegularFile, AnythingButARegularFileIsRefusedWithoutBeingOpened) {
    TempDir dir;
    test::PtyPair pty;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(pty.slavePath(), dir / "link-to-tty");
    WriteFileBytes(dir / "text.txt", "text");

    // Without IN_NONBLOCK the reading loop below would hang as soon as the queue is empty, which
    // is the expected outcome for the refused paths.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Whether `path` is opened while `read` runs, as the kernel tells it.
    const auto openedWhile = [&](const fs::path& path, const std::function<void()>& read) {
        const int watch = ::inotify_add_watch(watcher, path.c_str(), IN_OPEN);
        EXPECT_GE(watch, 0) << path;
        read();
        bool opened = false;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watcher, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // The mask has to be checked because other events arrive too: removing a watch
                // queues IN_IGNORED, which the next call of this lambda then reads.
                opened = opened || (event->mask & IN_OPEN) != 0;
                // Events vary in length: a fixed header, then `len` bytes of name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::inotify_rm_watch(watcher, watch);
        return opened;
    };

    const struct {
        fs::path path;
        fs::path watched;
        int error;
    } cases[] = {
        {pty.slavePath(), pty.slavePath(), EINVAL},
        {dir / "link-to-tty", pty.slavePath(), EINVAL},
        {dir / "pipe", dir / "pipe", EINVAL},
        {dir / "folder", dir / "folder", EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const bool opened = openedWhile(c.watched, [&] {
            try {
                ReadRegularFile(c.path);
                ADD_FAILURE() << "read as a file";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), c.error);
            }
        });
        EXPECT_FALSE(opened);
    }
    // The watch does see the open of a file that is read.
    EXPECT_TRUE(openedWhile(dir / "text.txt",
                            [&] { EXPECT_EQ(ReadRegularFile(dir / "text.txt"), "text"); }));
    ::close(watcher);
}

}  // namespace
}  // namespace vexto
