// Atomic replacement where Windows has its own rules: attributes instead of permissions, and
// a live writer's temporary file held without sharing instead of locked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "files/file_access.h"
#include "files/file_access_checks.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

DWORD attributesOf(const fs::path& file) {
    return ::GetFileAttributesW(file.c_str());
}

TEST(AtomicWriteWindows, TheNewFileIsNotHiddenAndAnOldFileKeepsItsAttributes) {
    TempDir dir;
    // The content is written to a hidden file first; the file that takes the target's place
    // must not stay hidden.
    const fs::path fresh = dir / "fresh.ini";
    WriteFileAtomically(fresh, "first");
    ASSERT_NE(attributesOf(fresh), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributesOf(fresh) & FILE_ATTRIBUTE_HIDDEN, 0u);
    WriteFileAtomically(fresh, "second");
    EXPECT_EQ(attributesOf(fresh) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ReadFileBytes(fresh), "second");

    // A file its user chose to hide stays hidden.
    const fs::path hidden = dir / "hidden.ini";
    WriteFileBytes(hidden, "old");
    ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteFileAtomically(hidden, "new");
    EXPECT_EQ(ReadFileBytes(hidden), "new");
    EXPECT_NE(attributesOf(hidden) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(test::NamesIn(dir.path()), (std::set<std::string>{"fresh.ini", "hidden.ini"}));
}

TEST(AtomicWriteWindows, TheNextWriteRemovesWhatDeadWritersLeftAndNothingElse) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    WriteFileBytes(file, "old");
    // Left by a writer that was killed: nobody holds it any more.
    WriteFileBytes(dir / ".x.ini.partial-ab12cd", "torn");
    WriteFileBytes(dir / ".X.INI.partial-zz99zz", "torn too");  // names ignore letter case here
    // A writer still at work holds its file open without sharing it.
    WriteFileBytes(dir / ".x.ini.partial-ef34gh", "busy");
    const HANDLE live =
        ::CreateFileW((dir / ".x.ini.partial-ef34gh").c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    // Look-alikes and another file's leftover are not this write's business.
    const std::set<std::string> strangers = {".x.ini.partial-toolong", ".x.ini.backup",
                                             ".y.ini.partial-ab12cd", "x.ini.partial-ab12cd"};
    for (const std::string& name : strangers) {
        WriteFileBytes(dir / name, "keep");
    }
    fs::create_directory(dir / ".x.ini.partial-folder");

    WriteFileAtomically(file, "new");
    ::CloseHandle(live);

    std::set<std::string> expected = strangers;
    expected.insert({"x.ini", ".x.ini.partial-ef34gh", ".x.ini.partial-folder"});
    EXPECT_EQ(test::NamesIn(dir.path()), expected);
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(ReadFileBytes(dir / ".x.ini.partial-ef34gh"), "busy");
}

constexpr const wchar_t* kWriterFile = L"VEXTO_KILLED_WRITER_FILE";
constexpr const wchar_t* kWriterStarted = L"VEXTO_KILLED_WRITER_STARTED";
const std::string kFirst(256 * 1024, 'a');
const std::string kSecond(128 * 1024, 'b');

// The writer the next test kills: this program started again with only this test, which writes
// the file over and over until it is killed. It tells through a named event once a write is done.
TEST(AtomicWriteWindows, DISABLED_WritesUntilKilled) {
    const wchar_t* file = ::_wgetenv(kWriterFile);
    const wchar_t* started = ::_wgetenv(kWriterStarted);
    if (file == nullptr || started == nullptr) {
        GTEST_SKIP() << "runs only as the writer that the killed-writer test starts";
    }
    const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, started);
    ASSERT_NE(event, nullptr);
    for (int i = 0;; ++i) {
        WriteFileAtomically(fs::path(file), i % 2 == 0 ? kSecond : kFirst);
        ::SetEvent(event);
    }
}

TEST(AtomicWriteWindows, KilledWritersLeaveTheOldOrTheNewFileAndNothingThatStays) {
    TempDir dir;
    const fs::path file = dir / "x.ini";
    WriteFileBytes(file, kFirst);
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self, length) +
                           L"\" --gtest_filter=AtomicWriteWindows.DISABLED_WritesUntilKilled"
                           L" --gtest_also_run_disabled_tests";
    ASSERT_TRUE(::SetEnvironmentVariableW(kWriterFile, file.c_str()));
    std::mt19937 random(15);
    for (int round = 0; round < 12; ++round) {
        const std::wstring name = L"vexto-killed-writer-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(round);
        const HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(started, nullptr);
        ASSERT_TRUE(::SetEnvironmentVariableW(kWriterStarted, name.c_str()));
        // The writer's own test output would mix with this program's: it gets none.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &child));
        const HANDLE either[] = {started, child.hProcess};
        EXPECT_EQ(::WaitForMultipleObjects(2, either, FALSE, 60'000), WAIT_OBJECT_0)
            << "round " << round << ": the writer ended or wrote nothing";
        // On for a while of random length, so the kill comes at any moment of a write.
        EXPECT_EQ(::WaitForSingleObject(child.hProcess, random() % 20), WAIT_TIMEOUT)
            << "round " << round << ": the writer failed by itself";
        ::TerminateProcess(child.hProcess, 9);
        ::WaitForSingleObject(child.hProcess, INFINITE);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        ::CloseHandle(started);
        const std::string now = ReadFileBytes(file);
        EXPECT_TRUE(now == kFirst || now == kSecond)
            << "round " << round << ": a file of " << now.size() << " bytes";
    }
    ::SetEnvironmentVariableW(kWriterFile, nullptr);
    ::SetEnvironmentVariableW(kWriterStarted, nullptr);
    WriteFileAtomically(file, "last");
    EXPECT_EQ(ReadFileBytes(file), "last");
    EXPECT_EQ(test::NamesIn(dir.path()), std::set<std::string>{"x.ini"});
}

}  // namespace
}  // namespace vexto
