// Where the settings file lives on Windows: %APPDATA%, with the file the Windows folder held
// before read while %APPDATA% has none, and every store going to %APPDATA%.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

// windows.h renames SetPort to its own printer function.
#undef SetPort

#include "settings/settings_file.h"
#include "settings/settings_file_fixture.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

/// Sets APPDATA for the test's lifetime (nothing unsets it) and puts the old value back.
class AppDataVariable {
public:
    explicit AppDataVariable(const std::wstring& value) {
        if (const wchar_t* old = ::_wgetenv(L"APPDATA")) {
            m_old = old;
        }
        set(value);
    }
    ~AppDataVariable() { set(m_old.value_or(L"")); }
    AppDataVariable(const AppDataVariable&) = delete;
    AppDataVariable& operator=(const AppDataVariable&) = delete;

private:
    static void set(const std::wstring& value) {
        // Both the C library's copy and the process's, as either may be asked.
        ::_wputenv_s(L"APPDATA", value.c_str());
        ::SetEnvironmentVariableW(L"APPDATA", value.empty() ? nullptr : value.c_str());
    }
    std::optional<std::wstring> m_old;
};

fs::path windowsFolderFile() {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? fs::path()
                                   : fs::path(std::wstring(folder, n)) / "VextoCom.ini";
}

TEST(SettingsFileLocationWindows, AppDataWhenAbsoluteElseNowhere) {
    EXPECT_EQ(SettingsFilePathFrom("C:\\Users\\u\\AppData\\Roaming", nullptr),
              fs::path("C:\\Users\\u\\AppData\\Roaming\\VextoCom.ini"));
    // The second value has no meaning here.
    EXPECT_EQ(SettingsFilePathFrom("D:\\roaming", "C:\\Users\\u"),
              fs::path("D:\\roaming\\VextoCom.ini"));
    for (const char* unusable :
         {static_cast<const char*>(nullptr), "", "relative\\roaming", "\\no-drive"}) {
        EXPECT_EQ(SettingsFilePathFrom(unusable, "C:\\Users\\u"), fs::path())
            << (unusable != nullptr ? unusable : "(unset)");
    }
}

class WindowsFolderSettings : public SettingsFile {
protected:
    void SetUp() override {
        m_old = windowsFolderFile();
        ASSERT_FALSE(m_old.empty());
        std::error_code ec;
        if (fs::exists(m_old, ec)) {
            GTEST_SKIP() << "not checked here: the Windows folder already has a VextoCom.ini, "
                            "which this test may not touch";
        }
        try {
            WriteFileBytes(m_old,
                           "[ComPort]\r\nPort=COM7\r\nBaudRate=57600\r\nParity=Odd\r\n"
                           "[View]\r\nArrivalTimes=1\r\n");
        } catch (const std::exception&) {
            GTEST_SKIP() << "not checked here: the Windows folder is not writable without "
                            "administrator rights";
        }
        m_made = true;
    }
    void TearDown() override {
        if (m_made) {
            std::error_code ignored;
            fs::remove(m_old, ignored);
        }
    }

    fs::path m_old;
    bool m_made = false;
};

TEST_F(WindowsFolderSettings, ReadUntilAppDataHasItsOwnAndNeverWritten) {
    const std::string before = ReadFileBytes(m_old);
    const AppDataVariable appData((m_dir / "roaming").wstring());
    const fs::path own = m_dir / "roaming" / "VextoCom.ini";
    ASSERT_EQ(SettingsFilePath(), own);

    // The settings users already have are read while %APPDATA% has no file.
    ASSERT_EQ(SettingsFileToLoad(), m_old);
    LoadSettings(m_port, SettingsFileToLoad());
    EXPECT_EQ(m_port.Settings().Port, "COM7");
    EXPECT_EQ(m_port.Settings().BaudRate, br57600);
    EXPECT_EQ(m_port.Settings().Parity.Bits, prOdd);

    // The store makes the folder and the file in %APPDATA%; the old file stays as it was.
    m_port.SetPort("COM8");
    StoreSettings(m_port, SettingsFilePath());
    EXPECT_EQ(ReadFileBytes(m_old), before);
    EXPECT_EQ(SettingsFileToLoad(), own);
    TComPort reloaded(m_poster);
    LoadSettings(reloaded, SettingsFileToLoad());
    EXPECT_EQ(reloaded.Settings().Port, "COM8");
    EXPECT_EQ(reloaded.Settings().BaudRate, br57600);

    // Even an empty file in %APPDATA% is the one that counts.
    WriteFileBytes(own, "");
    EXPECT_EQ(SettingsFileToLoad(), own);
}

TEST_F(WindowsFolderSettings, WithoutAppDataTheOldFileIsReadButNothingIsStored) {
    const std::string before = ReadFileBytes(m_old);
    for (const std::wstring& value : {std::wstring(), std::wstring(L"relative\\roaming")}) {
        const AppDataVariable appData(value);
        EXPECT_EQ(SettingsFilePath(), fs::path());
        EXPECT_EQ(SettingsFileToLoad(), m_old);
        expectSerialError([&] { StoreSettings(m_port, SettingsFilePath()); }, 16,
                          "Failed to store settings");
        EXPECT_EQ(ReadFileBytes(m_old), before);
    }
}

}  // namespace
}  // namespace vexto
