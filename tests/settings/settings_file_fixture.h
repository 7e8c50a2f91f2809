// What the settings file's tests share: a closed connection beside a file in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "serial/com_port.h"
#include "support/platform_expectations.h"
#include "support/temp_dir.h"

namespace vexto {

// A closed connection has no watcher, so nothing is ever posted to run.
class IdlePoster : public IMainThreadPoster {
public:
    void Post(std::function<void()> /*work*/) override {}
};

/// The port a new connection starts with.
inline std::string startPort() {
    return test::ExpectedStartPort();
}

/// What the first store of a new connection writes.
inline std::string startFile() {
    return "[ComPort]\r\nPort=" + startPort() +
           "\r\nBaudRate=9600\r\nStopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r\n";
}

/// Runs `action`, expecting the serial error `code` with its plain text.
inline void expectSerialError(const std::function<void()>& action, int code, const char* text) {
    try {
        action();
        ADD_FAILURE() << "no serial error " << code;
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), code);
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.SystemError(), std::nullopt);
    }
}

class SettingsFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return m_dir / "VextoCom.ini"; }

    test::TempDir m_dir;
    IdlePoster m_poster;
    TComPort m_port{m_poster};
};

}  // namespace vexto
