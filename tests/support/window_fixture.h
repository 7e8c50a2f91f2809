#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "support/device_end.h"
#include "support/temp_dir.h"

namespace vexto::test {

/// Runs the event loop until `done` holds or the deadline passes; true when it held.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

/// A path as the window names it in its boxes.
inline QString ShownPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

/// Starts the simulated device `program` in `sim` and returns the path of its pseudo-terminal,
/// which it prints first; empty when it did not start.
inline std::string StartSimulatedDevice(QProcess& sim, const char* program) {
    sim.start(QString::fromLocal8Bit(program), {});
    if (!sim.waitForStarted() || !ProcessEventsUntil([&] { return sim.canReadLine(); })) {
        return {};
    }
    return QString::fromLocal8Bit(sim.readLine()).trimmed().toStdString();
}

/// The port of the simulated device: the one the run names in VEXTO_TEST_SIM_PORT (on Windows,
/// where the device is a Linux program behind a COM port), else the pseudo-terminal of one
/// started from `program` in `sim`; empty, with the reason in `whyNot`, when it did not start or
/// there is none.
inline std::string SimulatedDevicePort(QProcess& sim, const char* program, std::string& whyNot) {
    if (const char* named = std::getenv("VEXTO_TEST_SIM_PORT")) {
        return named;
    }
    if (std::string_view(program).empty()) {
        whyNot = "no simulated device on a port (VEXTO_TEST_SIM_PORT)";
        return {};
    }
    const std::string port = StartSimulatedDevice(sim, program);
    if (port.empty()) {
        whyNot = std::string("the simulated device ") + program + " did not start";
    }
    return port;
}

/// A main window with a settings file in a temporary folder, a port list the
/// test chooses, and every error box recorded instead of shown.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetErrorBoxHook([this](const QString& title, const QString& text) {
            errorTitles << title;
            errors << text;
        });
        if (device == nullptr) {
            GTEST_SKIP() << "not checked here: " << m_whyNoLine;
        }
        ports.push_back(device->portName());
        createForm();
    }

    void TearDown() override {
        m_form.reset();
        SetErrorBoxHook(nullptr);
        TMainForm::SetFileDialogRunner(nullptr);
    }

    void createForm() {
        MainFormOptions options;
        options.settingsFile = settingsFile();
        options.settingsToLoad = settingsToLoad;
        options.portLister = [this] { return ports; };
        m_form = std::make_unique<TMainForm>(std::move(options));
    }

    void destroyForm() { m_form.reset(); }

    /// Shows the window and waits for its first activation (which loads the settings).
    void showAndActivate() {
        m_form->show();
        m_form->activateWindow();
        ASSERT_TRUE(ProcessEventsUntil([this] { return m_form->SettingsLoaded(); }))
            << "the window was never activated, or its settings did not load: "
            << errors.join('|').toStdString();
    }

    TMainForm& form() { return *m_form; }
    bool hasForm() const { return m_form != nullptr; }

    template <typename Widget>
    Widget* find(const char* name) {
        auto* widget = m_form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    /// Points the connection at the test's line and presses Open.
    void openOnDevice() {
        m_form->ComPort().SetPort(device->portName());
        click("Button_Open");
        ASSERT_TRUE(m_form->ComPort().Connected()) << errors.join('|').toStdString();
    }

    /// Presses a button as a user would (its click signal, through the window's guard).
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr);
        button->click();
    }

    std::filesystem::path settingsFile() const { return m_dir / "VextoCom.ini"; }
    const TempDir& dir() const { return m_dir; }

private:
    std::string m_whyNoLine;  // before the line it tells of

protected:
    /// The device end of the test's line: a pseudo-terminal on Linux, the other port of a
    /// joined pair on Windows; none where the system offers no line (the tests are skipped).
    std::unique_ptr<DeviceEnd> device = OpenDeviceEnd(0, &m_whyNoLine);
    /// An older settings file to read the port's settings from (none by default).
    std::filesystem::path settingsToLoad;
    std::vector<std::string> ports = {"ttyS0", "ttyS1", "ttyUSB0"};
    QStringList errors;
    QStringList errorTitles;

private:
    TempDir m_dir;
    std::unique_ptr<TMainForm> m_form;
};

}  // namespace vexto::test
