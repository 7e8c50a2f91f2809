// File access on Windows: device names refused unopened, atomic replacement, shared locks, the
// capture's append file and where the settings file lives.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "capture/append_file.h"
#include "files/file_access.h"
#include "settings/settings_file.h"
#include "support/platform_expectations.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFiles, DeviceNamesAreRefusedWithoutBeingOpened) {
    // Each would reach a driver if opened; none of these exists as a file.
    for (const char* name : {"COM5", "\\\\.\\COM5", "com1.txt", "NUL", "C:\\folder\\aux.ini",
                             "\\\\.\\COM12", "LPT1"}) {
        // A try block is used here because EXPECT_THROW checks only the type, and the error code
        // matters too.
        try {
            ReadRegularFile(name);
            ADD_FAILURE() << name << " was read";
        } catch (const std::system_error& e) {
            // EINVAL shows that the name itself was refused. A file that was looked for and not
            // found would report ENOENT.
            EXPECT_EQ(e.code().value(), EINVAL) << name;
        }
        EXPECT_THROW(AppendFile{fs::path(name)}, std::system_error) << name;
    }
    test::TempDir dir;
    try {
        // CON is refused even inside an ordinary folder.
        WriteFileAtomically(dir / "CON", "x");
        ADD_FAILURE() << "CON was written";
    } catch (const AtomicWriteError& e) {
        // The step tells how far the write got: it failed while creating the file, before any
        // content was written.
        EXPECT_EQ(e.Step(), AtomicWriteStep::Create);
    }
}

TEST(WindowsFiles, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const fs::path file = dir / "VextoCom.ini";
    WriteFileAtomically(file, "first");
    WriteFileAtomically(file, "second, longer");
    EXPECT_EQ(ReadRegularFile(file), "second, longer");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    // Two writes to the same name leave one entry, and a leftover temporary file would make it
    // two. The count is taken before the folder "new" is made, which would add an entry of its
    // own.
    EXPECT_EQ(entries, 1);

    // Missing parent folders are made only when the caller asks for it. The last write of this
    // test leaves that argument out and must fail for the folder "absent".
    WriteFileAtomically(dir / "new" / "deeper.ini", "made", MissingFolders::Create);
    EXPECT_EQ(ReadRegularFile(dir / "new" / "deeper.ini"), "made");
    EXPECT_THROW(WriteFileAtomically(dir / "absent" / "x.ini", "y"), AtomicWriteError);
}

TEST(WindowsFiles, AFailingSourceLeavesTheOldFile) {
    test::TempDir dir;
    const fs::path file = dir / "keep.ini";
    WriteFileAtomically(file, "old");
    // The source is called for the bytes to write and throws before it hands over any. The error
    // must reach the caller, and the target must keep its old content.
    EXPECT_THROW(WriteFileAtomically(file,
                                     [](char*, std::size_t) -> std::size_t {
                                         throw std::runtime_error("source failed");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(ReadRegularFile(file), "old");
}

TEST(WindowsFiles, ReadingRefusesFoldersLargeFilesAndExclusivelyLockedOnes) {
    test::TempDir dir;
    try {
        ReadRegularFile(dir.path());
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    const fs::path file = dir / "big";
    test::WriteFileBytes(file, std::string(100, 'x'));
    try {
        // The file holds 100 bytes, so a limit of 99 is exceeded by just one.
        ReadRegularFile(file, 99);
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
    }
    // The share flags let other handles open the file for reading and writing, so the shared read
    // below is stopped by the lock and not by a sharing violation on opening.
    HANDLE holder =
        ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The zeroed OVERLAPPED starts the locked range at offset 0, and the two MAXDWORD values give
    // its length, so the whole file is covered.
    OVERLAPPED whole{};
    ASSERT_TRUE(::LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    EXPECT_EQ(ReadRegularFile(file).size(), 100u);  // no lock asked, none respected
    EXPECT_THROW(ReadRegularFile(file, 1000, ReadLock::Shared), std::system_error);
    ::CloseHandle(holder);
    // Closing the holder's handle released its lock, so the shared one can now be had.
    EXPECT_EQ(ReadRegularFile(file, 1000, ReadLock::Shared).size(), 100u);
}

TEST(WindowsFiles, AppendFileAppends) {
    test::TempDir dir;
    const fs::path file = dir / "capture.bin";
    test::WriteFileBytes(file, "head;");
    {
        // The inner block closes the file before its content is read back.
        AppendFile out(file);
        EXPECT_EQ(out.Write("one;"), 0);
        // The length of 4 is given because the text starts with a zero byte, which would otherwise
        // end the string at once.
        EXPECT_EQ(out.Write(std::string("\0two", 4)), 0);
        EXPECT_EQ(out.SyncData(), 0);
        EXPECT_FALSE(out.Removed());
        AppendFile::LowerCallingThreadPriority();
    }
    // "head;" has 5 bytes and the two writes add 4 each, which makes 13. The existing content
    // stays in front.
    EXPECT_EQ(test::ReadFileBytes(file), std::string("head;one;\0two", 13));
}

TEST(WindowsFiles, AppendFileNoticesRemoval) {
    VEXTO_SKIP_WHERE_UNCHECKED(test::PlatformGap::RemovedWhileOpen);
    test::TempDir dir;
    const fs::path file = dir / "capture.bin";
    test::WriteFileBytes(file, "head;");
    {
        AppendFile out(file);
        EXPECT_EQ(out.Write("one;"), 0);
        EXPECT_EQ(out.Write(std::string("\0two", 4)), 0);
        EXPECT_EQ(out.SyncData(), 0);
        EXPECT_FALSE(out.Removed());
        AppendFile::LowerCallingThreadPriority();
        // The file is deleted while out still has it open. Windows allows that only if the open
        // handle shares delete access.
        fs::remove(file);
        EXPECT_TRUE(out.Removed());
    }
    // Opening the name again makes a new file, so it holds only "x" and nothing from the removed
    // one.
    AppendFile again(file);
    EXPECT_EQ(again.Write("x"), 0);
    EXPECT_EQ(test::ReadFileBytes(file), "x");
}

TEST(WindowsSettingsFile, LivesInAppDataAndReadsTheWindowsFoldersFileOnlyInItsAbsence) {
    test::TempDir dir;
    const std::wstring appData = (dir / "roaming").wstring();
    // SetEnvironmentVariableW does not update the C runtime's own copy of the environment, so the
    // variable is set there as well.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", appData.c_str()));
    ::_wputenv_s(L"APPDATA", appData.c_str());
    const fs::path own = dir / "roaming" / "VextoCom.ini";
    // The folder "roaming" does not exist yet, so the path is worked out without needing it on
    // disk.
    EXPECT_EQ(SettingsFilePath(), own);
    wchar_t windows[MAX_PATH];
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const fs::path old = fs::path(windows) / "VextoCom.ini";
    std::error_code ec;
    // The machine running the test may have such a file in its Windows folder, so the expected
    // answer is chosen by looking. Without one, the file to load is the user's own path even
    // though nothing is there yet.
    const bool oldExists = fs::exists(old, ec);
    EXPECT_EQ(SettingsFileToLoad(), oldExists ? old : own);
    fs::create_directories(own.parent_path());
    test::WriteFileBytes(own, "[ComPort]\n");
    // Once the user's own file exists it is chosen, whether or not the Windows folder has one.
    EXPECT_EQ(SettingsFileToLoad(), own);
}

}  // namespace
}  // namespace vexto
