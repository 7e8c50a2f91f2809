// The requests to end from outside the window, made in the test's own process.
#include "qt/termination_signals.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "qt/startup.h"
#include "qt/text_pane.h"
#include "support/end_request.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// The window as the program runs it, asked to end while a send is held back by a device that
// does not read: No keeps it open and sending with one question, and a later request asks
// again; Yes closes it the normal way.
TEST(EndRequestDuringASend, NoKeepsTheWindowSendingAfterOneQuestionAndYesCloses) {
    std::string whyNoLine;
    const auto device = OpenDeviceEnd(0, &whyNoLine);  // never read, so the send cannot end
    ASSERT_NE(device, nullptr) << whyNoLine;
    TempDir dir;
    MainFormOptions options;
    options.settingsFile = dir / "VextoCom.ini";
    options.portLister = [&] { return std::vector<std::string>{device->portName()}; };
    QStringList asked;
    bool answer = false;
    TMainForm::SetQuestionRunner([&](QWidget*, const QString& question) {
        asked << question;
        return answer;
    });
    const auto theWindow = []() -> TMainForm* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<TMainForm*>(widget)) {
                return form;
            }
        }
        return nullptr;
    };
    enum class Step { Start, Asked, Kept, Closing } step = Step::Start;
    bool keptSending = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TMainForm* form = theWindow();
        if (step == Step::Closing) {
            return;
        }
        ASSERT_NE(form, nullptr);
        switch (step) {
            case Step::Start:
                if (!form->SettingsLoaded()) {
                    form->activateWindow();
                    return;
                }
                form->ComPort().SetPort(device->portName());
                form->SendMemo->SetText(std::string(256 * 1024, 'x'));
                form->SendButton->click();
                ASSERT_TRUE(form->ComPort().Sending().busy);
                step = Step::Asked;
                ASSERT_TRUE(RequestEndFromOutside());
                return;
            case Step::Asked:
                // The request is handled in one go; this tick comes after it.
                if (!asked.isEmpty()) {
                    step = Step::Kept;
                }
                return;
            case Step::Kept:
                keptSending =
                    asked.size() == 1 && form->isVisible() && form->ComPort().Sending().busy;
                answer = true;
                step = Step::Closing;
                if (keptSending) {
                    ASSERT_TRUE(RequestEndFromOutside());
                } else {
                    form->close();  // a second request would end the test's process
                }
                return;
            case Step::Closing:
                return;
        }
    });
    driver.start();
    const int exitCode = RunApplication(*qApp, std::move(options));
    driver.stop();
    TMainForm::SetQuestionRunner(nullptr);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(keptSending) << "asked " << asked.size() << " times";
    EXPECT_EQ(asked.join('|').toStdString(),
              "Sending is not finished: stop it and close?|"
              "Sending is not finished: stop it and close?");
    // Closed the normal way: the settings were stored.
    EXPECT_TRUE(std::filesystem::exists(dir / "VextoCom.ini"));
    EXPECT_EQ(theWindow(), nullptr);
}

}  // namespace
}  // namespace vexto::test
