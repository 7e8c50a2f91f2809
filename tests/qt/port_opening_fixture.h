// Opening a port at a server, as the window's tests drive it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>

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
