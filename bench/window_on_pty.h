#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace vexto::bench {

/// Runs a real event loop, as the program's does, until `done` or the timeout: the main
/// thread sleeps while there is nothing to do, where a polling loop would burn it.
inline bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    if (done()) {
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > end) {
            loop.quit();
        }
    });
    check.start(10);
    loop.exec();
    return done();
}

/// The program's window with a settings file of its own, its port list holding the slave
/// of a pty whose master plays the device; error boxes are recorded, not shown.
class WindowOnPty {
public:
    WindowOnPty(const WindowOnPty&) = delete;
    WindowOnPty& operator=(const WindowOnPty&) = delete;

    const std::vector<std::string>& errors() const { return m_errors; }

protected:
    WindowOnPty() {
        SetErrorBoxHook([this](const QString&, const QString& text) {
            if (m_errors.size() < 5) {
                m_errors.push_back(text.toStdString());
            }
        });
        MainFormOptions options;
        options.settingsFile = m_dir / "VextoCom.ini";
        const std::string slave = m_pty.slavePath();
        options.portLister = [slave] { return std::vector<std::string>{slave}; };
        m_form = std::make_unique<TMainForm>(std::move(options));
    }

    ~WindowOnPty() {
        m_form.reset();
        SetErrorBoxHook(nullptr);
    }

    /// Shows the window, lets its first activation load the settings, and opens the pty.
    bool showAndOpen() {
        m_form->show();
        m_form->activateWindow();
        if (!RunEventLoopUntil([this] { return m_form->SettingsLoaded(); },
                               std::chrono::seconds(10))) {
            std::fprintf(stderr, "the window was never activated\n");
            return false;
        }
        m_form->ComPort().SetPort(m_pty.slavePath());
        m_form->Button_Open->click();
        if (!m_form->ComPort().Connected()) {
            std::fprintf(stderr, "the port did not open: %s\n",
                         m_errors.empty() ? "" : m_errors.front().c_str());
            return false;
        }
        return true;
    }

    test::TempDir m_dir;
    test::PtyPair m_pty;
    std::unique_ptr<TMainForm> m_form;
    std::vector<std::string> m_errors;
};

}  // namespace vexto::bench
