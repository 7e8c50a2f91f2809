// The window opens the port again by itself when the device that went away
// comes back under the same link, and only then.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "files/linux/unique_fd.h"
#include "qt/com_led.h"
#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/port_reopener.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"
#include "support/returning_device.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Runs the event loop for a while, for checks that something does not happen.
void ProcessEventsFor(int ms) {
    // The condition never holds, so the full time passes while the events are handled.
    ProcessEventsUntil([] { return false; }, ms);
}

// The tests open the port through a link in a by-id folder. The board can be taken away and
// brought back under that link, while the window is watched through its error boxes, its buttons
// and the reopener's Waiting state.
class PortReopenTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The folder must exist before the board is made, as its link lies in there.
        std::filesystem::create_directories(dir() / "by-id");
        board = std::make_unique<ReturningDevice>(dir() / "by-id" / "usb-board-if00");
    }
    void TearDown() override {
        // The base is torn down first, so the board is still there while that happens.
        MainWindowTest::TearDown();
        board.reset();
    }

    std::string boardPath() const { return board->link().string(); }
    PortReopener& reopener() { return *form().findChild<PortReopener*>(); }
    // The text used while reopening is switched on. With it switched off, the box ends after "the
    // port is closed."
    QString departureBox() const {
        return QString::fromStdString("The device on " + boardPath() +
                                      " was disconnected; the port is closed. It will be opened "
                                      "again when the device comes back.");
    }

    void openOnBoard() {
        form().ComPort().SetPort(boardPath());
        click("Button_Open");
        // A local port is open as soon as the click returns, so no wait is needed; a port at a
        // server connects later and has to be waited for.
        ASSERT_TRUE(form().ComPort().Connected()) << errors.join('|').toStdString();
    }

    // Pulls the board out and waits for the window to tell it.
    void unplug() {
        // Comparing with the earlier count lets a test unplug more than once, with boxes from
        // before still in the list.
        const auto before = errors.size();
        board->unplug();
        ASSERT_TRUE(ProcessEventsUntil([this, before] { return errors.size() > before; }))
            << "the departure was never reported";
    }

    void clickPortItem(const std::string& port) {
        auto* group = find<TComRadioGroup>("ComRadioGroup");
        const auto& items = group->Items();
        // If the port is not in the list, the index equals the number of items, and the assertion
        // stops before a button that does not exist is pressed.
        const auto at = std::find(items.begin(), items.end(), port) - items.begin();
        ASSERT_LT(at, static_cast<long>(items.size()));
        group->Button(static_cast<int>(at))->click();
    }

    std::unique_ptr<ReturningDevice> board;
};

TEST_F(PortReopenTest, ReopensWithTheSameSettingsAndReceptionGoesOn) {
    showAndActivate();
    // The rate is set before opening and checked again on the reopened line, to show that the
    // settings came along.
    form().ComPort().SetBaudRate(br19200);
    openOnBoard();
    unplug();
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(errors, QStringList{departureBox()});
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
    EXPECT_FALSE(find<TComLed>("ComLed1")->Lit());

    QElapsedTimer sincePlugIn;
    board->plugIn();
    sincePlugIn.start();
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }));
    // The time is only recorded in the test's results; no limit is put on it beyond that of the
    // wait above.
    RecordProperty("reopened_after_ms", static_cast<int>(sincePlugIn.elapsed()));
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    EXPECT_TRUE(find<TComLed>("ComLed1")->Lit());
    EXPECT_FALSE(reopener().Waiting());

    termios2 line{};
    // On Linux, asking the master end of a pty gives the settings of its slave end, which the
    // window has opened. With termios2 the speed is the plain number 19200 and not a code.
    ASSERT_EQ(::ioctl(board->pty().masterFd(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_ospeed, 19200u);
    ASSERT_TRUE(board->pty().writeMaster("\x41z"));
    auto* pane = find<TextPane>("RecMemo");
    EXPECT_TRUE(ProcessEventsUntil([pane] { return pane->Text() == "<AVR_REC:1>z"; }))
        << testing::PrintToString(pane->Text());
    // Still only the departure box: the reopening itself shows none.
    EXPECT_EQ(errors.size(), 1) << errors.join('|').toStdString();

    // And again: each departure starts a new wait.
    unplug();
    board->plugIn();
    EXPECT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }));
}

// The wait must begin before the box is shown, not after it is answered. The hook plays the open
// box by running events inside the call, and the port must connect before the hook returns.
TEST_F(PortReopenTest, ReopensWhileTheDepartureBoxIsOpen) {
    showAndActivate();
    openOnBoard();
    bool connectedInsideTheBox = false;
    // The box runs an event loop of its own until the user answers it.
    SetErrorBoxHook([this, &connectedInsideTheBox](const QString&, const QString& text) {
        errors << text;
        board->plugIn();
        connectedInsideTheBox = ProcessEventsUntil([this] { return form().ComPort().Connected(); });
    });
    // The hook runs within the events that this handles, so the flag is settled by the time it
    // returns.
    unplug();
    EXPECT_TRUE(connectedInsideTheBox);
    EXPECT_EQ(errors, QStringList{departureBox()});
}

// Each case starts with a new window that waits for the board, then chooses something else. The
// wait must end at once, and when the board comes back, neither the port nor the connection may
// change.
TEST_F(PortReopenTest, EveryWayOfChoosingOtherwiseEndsTheWait) {
    struct Case {
        const char* what;
        std::function<void()> afterDeparture;
        bool connected;  // afterwards, on the port the user chose
    };
    const Case cases[] = {
        {"Open on another port",
         [this] {
             form().ComPort().SetPort(device->portName());
             click("Button_Open");
             ASSERT_TRUE(form().ComPort().Connected());
         },
         true},
        {"Open on the same port while it is away",
         [this] {
             click("Button_Open");
             // The failed open adds a second box. It is taken off the list again, so that the
             // check shared by all cases finds the departure box alone.
             EXPECT_EQ(errors.size(), 2) << "the failed open is shown";
             errors.removeLast();
         },
         false},
        {"another port in the port group", [this] { clickPortItem(device->portName()); }, false},
        {"another port in the setup dialog",
         [this] {
             TComSetupFrm::ShownHook() = [](TComSetupFrm& dialog) {
                 auto* ports = dialog.Combo(0);
                 ports->setCurrentIndex(ports->findText(QString::fromStdString("ttyUSB0")));
                 // Setting the index from code does not emit activated, which Qt keeps for the
                 // user's choice, so it is emitted by hand.
                 emit ports->activated(ports->currentIndex());
                 dialog.OkButton()->click();
             };
             click("Button_Settings");
             // The hook is taken back, so that it does not act on a dialog shown later.
             TComSetupFrm::ShownHook() = nullptr;
         },
         false},
        {"the window closed", [this] { form().close(); }, false},
        {"reopening switched off in the lamp's menu",
         [this] {
             auto* item = find<TComLed>("ComLed1")->findChild<QAction*>("ReopenWhenBack");
             ASSERT_NE(item, nullptr);
             EXPECT_TRUE(item->isChecked());
             item->trigger();
             EXPECT_FALSE(item->isChecked());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        destroyForm();
        // The window stores settings when it closes, so the file is removed after the old window
        // is gone and before the new one reads it. Otherwise one case's choices would carry over
        // into the next.
        std::filesystem::remove(settingsFile());
        createForm();
        showAndActivate();
        openOnBoard();
        unplug();
        // Without a wait running at this point, the check after the choice would prove nothing.
        ASSERT_TRUE(reopener().Waiting());
        c.afterDeparture();
        EXPECT_FALSE(reopener().Waiting());
        // Noted before the board returns, to show that its return does not switch the window back
        // to the board's port.
        const std::string portChosen = form().ComPort().Settings().Port;

        board->plugIn();
        ProcessEventsFor(500);
        EXPECT_EQ(form().ComPort().Settings().Port, portChosen);
        EXPECT_EQ(form().ComPort().Connected(), c.connected);
        EXPECT_EQ(errors, QStringList{departureBox()});
    }
}

TEST_F(PortReopenTest, NoWaitAfterTheUsersCloseOrWhenSwitchedOff) {
    showAndActivate();
    openOnBoard();
    click("Button_Open");
    // The board is unplugged directly here: the helper waits for a box, and none comes for a port
    // that the user has closed.
    board->unplug();
    board->plugIn();
    ProcessEventsFor(300);
    EXPECT_FALSE(reopener().Waiting());
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();

    // Switched off in the settings file: the box says nothing of a return.
    destroyForm();
    // Written between the two windows, so that the new one starts with the choice already in the
    // file.
    WriteFileBytes(settingsFile(), "[Link]\r\nReopenWhenBack=0\r\n");
    createForm();
    showAndActivate();
    EXPECT_FALSE(find<TComLed>("ComLed1")->findChild<QAction*>("ReopenWhenBack")->isChecked());
    openOnBoard();
    unplug();
    EXPECT_EQ(errors,
              QStringList{QString::fromStdString("The device on " + boardPath() +
                                                 " was disconnected; the port is closed.")});
    EXPECT_FALSE(reopener().Waiting());
}

TEST_F(PortReopenTest, TheLampsMenuChoiceIsStoredInTheSettingsFile) {
    showAndActivate();
    auto* item = find<TComLed>("ComLed1")->findChild<QAction*>("ReopenWhenBack");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(find<TComLed>("ComLed1")->contextMenuPolicy(), Qt::ActionsContextMenu);
    item->trigger();
    // The file changes with each trigger and not only when the window closes, so it can be read
    // right away.
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Link", "ReopenWhenBack"), "0");
    item->trigger();
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Link", "ReopenWhenBack"), "1");
    // The window's own store at close keeps the choice.
    form().close();
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Link", "ReopenWhenBack"), "1");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(PortReopenTest, ALinkBackToSomethingElseIsNotTheDevice) {
    showAndActivate();
    openOnBoard();
    unplug();
    WriteFileBytes(dir() / "log.txt", "keep");
    // The link is back but leads to an ordinary file. The window must neither open nor write to
    // it, and has to keep waiting for the real device.
    board->pointLinkAt(dir() / "log.txt");
    ProcessEventsFor(300);
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_TRUE(reopener().Waiting());
    EXPECT_EQ(ReadFileBytes(dir() / "log.txt"), "keep");
    EXPECT_EQ(errors.size(), 1) << errors.join('|').toStdString();

    // The link to the file is taken away first, so that the board can put its own in that place.
    std::filesystem::remove(board->link());
    board->plugIn();
    EXPECT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }));
}

TEST_F(PortReopenTest, AFailedReopenIsShownOnceAndEndsTheWait) {
    showAndActivate();
    openOnBoard();
    unplug();
    // Another program holds the device that comes back.
    PtyPair busy;
    UniqueFd holder(::open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The exclusive lock stands for the other program's hold on the device. LOCK_NB makes the call
    // fail at once instead of blocking the test if the lock cannot be had.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    std::filesystem::remove(board->link());
    board->pointLinkAt(busy.slavePath());
    // The second box is the failed reopening, after that of the departure.
    ASSERT_TRUE(ProcessEventsUntil([this] { return errors.size() == 2; }));
    EXPECT_TRUE(errors[1].startsWith("Unable to open com port")) << errors[1].toStdString();
    EXPECT_FALSE(reopener().Waiting());
    EXPECT_FALSE(form().ComPort().Connected());

    // The device is free and the board comes back, yet the port stays closed: one failed attempt
    // ended the wait for good.
    holder.reset();
    std::filesystem::remove(board->link());
    board->plugIn();
    ProcessEventsFor(300);
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(errors.size(), 2) << errors.join('|').toStdString();
}

// A port at a server has no node to watch: the window connects again, with a growing pause,
// until the server answers.
TEST_F(PortReopenTest, ReopensAPortAtAServerWhenTheServerIsBack) {
    // This local hides the fixture's member of the same name. It is declared before the server
    // that uses its slave end, and so outlives it.
    PtyPair device;
    Ser2netServer server(device.slavePath(), {});
    showAndActivate();
    form().ComPort().SetPort(server.portName());
    click("Button_Open");
    // Connecting to a server goes on while events are handled, so the click returns before the
    // port is open.
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }))
        << errors.join('|').toStdString();

    server.kill();
    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QString::fromStdString(
                          "The device on " + server.portName() +
                          " was disconnected; the port is closed. It will be opened again when "
                          "the device comes back.")});
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_TRUE(reopener().Waiting());
    server.restart();
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }));
    EXPECT_FALSE(reopener().Waiting());
    EXPECT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    ASSERT_TRUE(device.writeMaster("\x41z"));
    auto* pane = find<TextPane>("RecMemo");
    EXPECT_TRUE(ProcessEventsUntil([pane] { return pane->Text() == "<AVR_REC:1>z"; }))
        << testing::PrintToString(pane->Text());

    // Pressing Open while the server is away ends the wait: its failure is told once.
    server.kill();
    ASSERT_TRUE(ProcessEventsUntil([this] { return errors.size() == 2; }));
    EXPECT_TRUE(reopener().Waiting());
    // The click ends the wait at once, but the failure of its own attempt arrives later through
    // the events. The third box follows those of the two departures.
    click("Button_Open");
    EXPECT_FALSE(reopener().Waiting());
    ASSERT_TRUE(ProcessEventsUntil([this] { return errors.size() == 3; }));
    EXPECT_TRUE(errors.back().contains("no server listens on 127.0.0.1:"))
        << errors.back().toStdString();
}

}  // namespace
}  // namespace vexto::test
