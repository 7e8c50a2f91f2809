// Opening a port at a server, as the window's tests drive it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>

#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/port_opening.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"
#include "support/silent_server.h"
#include "support/window_fixture.h"

namespace vexto::test {

// Runs every event posted so far, and those they post in turn before it.
inline void RunEventsPostedSoFar() {
    bool reached = false;
    QTimer::singleShot(0, qApp, [&reached] { reached = true; });
    ASSERT_TRUE(ProcessEventsUntil([&reached] { return reached; }));
}

class PortOpeningTest : public MainWindowTest {
protected:
    PortOpening& opening() { return *form().findChild<PortOpening*>(); }

    // Presses Open on `port` and shows that the window handles events while it connects.
    void startOpening(const std::string& port) {
        form().ComPort().SetPort(port);
        click("Button_Open");
        ASSERT_TRUE(opening().Busy());
        expectWindowGoesOnWhileConnecting();
    }

    void expectWindowGoesOnWhileConnecting() {
        bool ticked = false;
        QTimer::singleShot(1, &form(), [&ticked] { ticked = true; });
        ASSERT_TRUE(ProcessEventsUntil([&ticked] { return ticked; }));
        EXPECT_TRUE(opening().Busy()) << "the timer ran only after the connect";
        EXPECT_FALSE(form().ComPort().Connected());
        EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
    }

    TextPane& sendPane() { return *find<TextPane>("SendMemo"); }
    SequencesWindow& sequences() { return form().Sequences(); }

    // Sent text leaves the pane and a sent pattern the boxes, so that what is kept shows.
    void unholdSends() {
        find<QCheckBox>("HoldSend")->setChecked(false);
        find<QCheckBox>("HoldBits")->setChecked(false);
    }

    // Types `text` into the send pane and presses Send.
    void send(const std::string& text) {
        sendPane().SetText(text);
        click("SendButton");
    }

    // A way the user gives up on a port that is still connecting, and whether the window is
    // still there afterwards.
    struct GivingUp {
        const char* what;
        std::function<void()> giveUp;
        bool windowStays;
    };
    GivingUp openPressedAgain() {
        return {"Open pressed again", [this] { click("Button_Open"); }, true};
    }
    GivingUp anotherPortInTheSetupDialog() {
        return {"another port in the setup dialog",
                [this] {
                    chooseInSetupDialog([](TComSetupFrm& dialog) {
                        auto* ports = dialog.Combo(0);
                        ports->setCurrentIndex(ports->findText(QStringLiteral("ttyUSB0")));
                        emit ports->activated(ports->currentIndex());
                    });
                },
                true};
    }
    GivingUp anotherPortInThePortGroup() {
        return {"another port in the port group",
                [this] {
                    auto* group = find<TComRadioGroup>("ComRadioGroup");
                    const auto& items = group->Items();
                    const auto at =
                        std::find(items.begin(), items.end(), "ttyUSB0") - items.begin();
                    group->Button(static_cast<int>(at))->click();
                },
                true};
    }
    GivingUp theWindowClosed() {
        return {"the window closed and gone",
                [this] {
                    form().close();
                    destroyForm();
                },
                false};
    }

    void chooseInSetupDialog(const std::function<void(TComSetupFrm&)>& choose) {
        TComSetupFrm::ShownHook() = [choose](TComSetupFrm& dialog) {
            choose(dialog);
            dialog.OkButton()->click();
        };
        click("Button_Settings");
        TComSetupFrm::ShownHook() = nullptr;
    }

    SilentServer server;
};

}  // namespace vexto::test
