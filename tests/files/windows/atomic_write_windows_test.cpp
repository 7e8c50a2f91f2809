// Atomic replacement where Windows has its own rules: attributes instead of permissions, and
// a live writer's temporary file held without sharing instead of locked.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "files/file_access.h"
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

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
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
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"fresh.ini", "hidden.ini"}));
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
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(ReadFileBytes(dir / ".x.ini.partial-ef34gh"), "busy");
}

}  // namespace
}  // namespace vexto
