// The settings file where Linux has its own rules: the XDG location, a file size limit for a
// full disk, and loads applied to an open pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>

#include "settings/settings_file.h"
#include "settings/settings_file_fixture.h"
#include "support/file_size_limit.h"
#include "support/pty_pair.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(SettingsFileLocation, ConfigHomeWhenAbsoluteElseHomeConfig) {
    EXPECT_EQ(SettingsFilePathFrom("/xdg", "/home/u"), fs::path("/xdg/VextoCom.ini"));
    EXPECT_EQ(SettingsFilePathFrom(nullptr, "/home/u"), fs::path("/home/u/.config/VextoCom.ini"));
    EXPECT_EQ(SettingsFilePathFrom("", "/home/u"), fs::path("/home/u/.config/VextoCom.ini"));
    EXPECT_EQ(SettingsFilePathFrom("relative/xdg", "/home/u"),
              fs::path("/home/u/.config/VextoCom.ini"));
    // Without a usable HOME the account's home folder stands in.
    const fs::path fallback = SettingsFilePathFrom(nullptr, nullptr);
    EXPECT_TRUE(fallback.is_absolute()) << fallback;
    EXPECT_EQ(fallback.filename(), "VextoCom.ini");
    EXPECT_EQ(SettingsFilePathFrom(nullptr, "relative"), fallback);
}

TEST_F(SettingsFile, StoreThatRunsOutOfSpaceFailsAndKeepsTheOldFile) {
    // A file size limit stands in for a full disk.
    const std::string old = "; precious\r\n" + startFile();
    WriteFileBytes(file(), old);
    m_port.SetPort("ttyUSB0");
    {
        const test::FileSizeLimit full(16);
        expectSerialError([&] { StoreSettings(m_port, file()); }, 16, "Failed to store settings");
    }
    EXPECT_EQ(ReadFileBytes(file()), old);
}

/// A connection open on a pseudo-terminal.
class OpenPortSettingsFile : public SettingsFile {
protected:
    void SetUp() override {
        m_port.SetPort(m_pty.slavePath());
        m_port.Open();
        ASSERT_TRUE(m_port.Connected());
    }
    void TearDown() override { m_port.Close(); }

    termios lineSettings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(m_pty.masterFd(), &t), 0);
        return t;
    }
    speed_t lineSpeed() const {
        const termios t = lineSettings();
        return cfgetospeed(&t);
    }

    test::PtyPair m_pty;
};

TEST_F(OpenPortSettingsFile, FailedReopenFailsTheLoadAndEndsTheUpdate) {
    const std::string missing = (m_dir / "no-such-tty").string();
    WriteFileBytes(file(), "[ComPort]\r\nPort=" + missing + "\r\nBaudRate=19200\r\n");
    expectSerialError([&] { LoadSettings(m_port, file()); }, 17, "Failed to load settings");
    EXPECT_FALSE(m_port.Connected());
    EXPECT_EQ(m_port.Settings().Port, missing);
    EXPECT_EQ(m_port.Settings().BaudRate, br9600);  // the load stopped at the failing key

    // Had the update stayed open, this rate would wait for an end that never comes.
    m_port.SetPort(m_pty.slavePath());
    m_port.Open();
    m_port.SetBaudRate(br19200);
    EXPECT_EQ(lineSpeed(), static_cast<speed_t>(B19200));
}

TEST_F(OpenPortSettingsFile, RefusedLineSettingsFailTheLoadButStaySet) {
    WriteFileBytes(file(), "[ComPort]\r\nPort=" + m_pty.slavePath() +
                               "\r\nBaudRate=Custom\r\nCustomBaudRate=0\r\nParity=Even\r\n");
    expectSerialError([&] { LoadSettings(m_port, file()); }, 17, "Failed to load settings");
    EXPECT_EQ(m_port.Settings().BaudRate, brCustom);
    EXPECT_EQ(m_port.Settings().CustomBaudRate, 0);
    EXPECT_EQ(m_port.Settings().Parity.Bits, prEven);

    m_port.SetBaudRate(br19200);
    EXPECT_EQ(lineSpeed(), static_cast<speed_t>(B19200));
}

TEST_F(OpenPortSettingsFile, LoadAppliesTheSettingsToTheOpenLineAtItsEnd) {
    WriteFileBytes(file(), "[ComPort]\r\nBaudRate=57600\r\nStopBits=2\r\n");
    LoadSettings(m_port, file());
    const termios t = lineSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

}  // namespace
}  // namespace vexto
