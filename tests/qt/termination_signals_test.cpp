// The signals that ask the program to end, raised in the test's own process.
#include "qt/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "qt/startup.h"
#include "qt/text_pane.h"
#include "support/pty_pair.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

TEST(TerminationSignalsTest, EachEndSignalReachesTheMainThreadAndTheProcessGoesOn) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        int calls = 0;
        {
            const TerminationSignals ends([&] { ++calls; });
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_TRUE(ProcessEventsUntil([&] { return calls == 1; }));
        }
        // Gone with the object: the handling from before comes back.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, before.sa_handler);
    }
}

TEST(TerminationSignalsDeathTest, ASecondSignalDuringTheCloseEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TerminationSignals ends([] {
                // The window is closing when the second request comes.
                ::raise(SIGINT);
                std::exit(3);  // only reached if the second signal did not end the process
            });
            ::raise(SIGTERM);
            ProcessEventsUntil([] { return false; });
            std::exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// The window as the program runs it, asked to end while a send is held back by a device that
// does not read: No keeps it open and sending with one question, and a later request asks
// again; Yes closes it the normal way.
TEST(EndRequestDuringASend, NoKeepsTheWindowSendingAfterOneQuestionAndYesCloses) {
    PtyPair device;  // its master is never read, so the send cannot end
    TempDir dir;
    MainFormOptions options;
    options.settingsFile = dir / "VextoCom.ini";
    options.portLister = [&] { return std::vector<std::string>{device.slavePath()}; };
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
                form->ComPort().SetPort(device.slavePath());
                form->SendMemo->SetText(std::string(256 * 1024, 'x'));
                form->SendButton->click();
                ASSERT_TRUE(form->ComPort().Sending().busy);
                step = Step::Asked;
                ASSERT_EQ(::raise(SIGTERM), 0);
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
                    ASSERT_EQ(::raise(SIGTERM), 0);
                } else {
                    form->close();  // a second signal would end the test's process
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
