// The panes' reading aids in the window: arrival times of received bytes and their setting.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <fstream>
#include <sstream>

#include "qt/text_pane.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Drives the two text panes of the main window the way a user would, through context menu, keys,
// wheel and button, and checks the result both in the panes and in the settings file. A test that
// needs a setting writes the file first and only then shows the window, which takes its values
// from there. A menu choice goes through runContextMenu, and the tests then read the file back to
// see that the choice was stored. The tests share nothing but the fixture's window, device,
// settings file and list of error texts.
class ReadingAidsWindowTest : public MainWindowTest {
protected:
    TextPane* recMemo() { return find<TextPane>("RecMemo"); }
    TextPane* sendMemo() { return find<TextPane>("SendMemo"); }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the caller shows the window.
    void writeSettings(const std::string& text) { std::ofstream(settingsFile()) << text; }
    // A missing or empty file gives an empty string, so a find() on it ends in npos.
    std::string readSettings() {
        std::ifstream in(settingsFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// Opens the pane's context menu, lists its items and triggers the one named `choose`.
    QStringList runContextMenu(TextPane* pane, const QString& choose = {}) {
        QStringList items;
        // Armed before the event is sent: the callback has to run inside the menu's own event
        // loop, while sendEvent below has not returned. That also keeps the locals it captures by
        // reference alive.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without an open menu the list stays empty, which a caller sees as missing items.
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    items << action->text();
                }
            }
            for (QAction* action : menu->actions()) {
                // Texts are compared whole, mnemonic and ellipsis included: "Cu&t" would match,
                // "Cut" would not.
                if (action->text() == choose) {
                    action->trigger();
                }
            }
            // trigger() does not close the menu. Closing it ends its event loop and lets sendEvent
            // return; otherwise the test would hang here.
            menu->close();
        });
        const QPoint at(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane->viewport(), &event);
        return items;
    }
};

TEST_F(ReadingAidsWindowTest, ReceivedChunksKeepWhenTheyArrived) {
    showAndActivate();
    openOnDevice();
    // The two clock readings bracket the arrival: one before the device writes, one after the pane
    // shows the text.
    const auto before = std::chrono::system_clock::now();
    // Two bytes, one of each kind: 0x48 is shown as the tag <AVR_REC:8>, 0x70 as the plain letter
    // p.
    ASSERT_TRUE(device->write("\x48\x70"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == "<AVR_REC:8>p"; }));
    const auto after = std::chrono::system_clock::now();
    const auto chunk = recMemo()->arrivals().chunkAt(0);
    ASSERT_TRUE(chunk);
    // Millisecond resolution: the time may lie up to a millisecond before `before`.
    EXPECT_GE(chunk->arrived, before - std::chrono::milliseconds(1));
    EXPECT_LE(chunk->arrived, after);
    EXPECT_TRUE(sendMemo()->arrivals().empty());

    // Clearing the pane has to drop the times with the text, or they would describe bytes no
    // longer there.
    click("ClearButton");
    EXPECT_TRUE(recMemo()->arrivals().empty());
}

TEST_F(ReadingAidsWindowTest, ArrivalTimesAreRememberedInTheViewSection) {
    // The comment, the foreign sections and the unknown key Other surround the setting on purpose:
    // the comparison of the whole file below shows that a store changes this one value and nothing
    // else.
    writeSettings(
        "; mine\n[ComPort]\nPort=ttyS1\n[View]\nOther=keep\nArrivalTimes=1\n[Mine]\nx=1\n");
    showAndActivate();
    EXPECT_TRUE(recMemo()->arrivalTimesShown());

    // The item toggles, so the same call turns the times off here and on again further down.
    runContextMenu(recMemo(), QStringLiteral("Show arrival times"));
    EXPECT_FALSE(recMemo()->arrivalTimesShown());
    EXPECT_EQ(readSettings(),
              "; mine\n[ComPort]\nPort=ttyS1\n[View]\nOther=keep\nArrivalTimes=0\n[Mine]\nx=1\n");
    runContextMenu(recMemo(), QStringLiteral("Show arrival times"));
    EXPECT_TRUE(recMemo()->arrivalTimesShown());
    EXPECT_NE(readSettings().find("ArrivalTimes=1"), std::string::npos);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ReadingAidsWindowTest, ArrivalTimesStartOffWithoutASetting) {
    showAndActivate();
    EXPECT_FALSE(recMemo()->arrivalTimesShown());
}

TEST_F(ReadingAidsWindowTest, BothMenusOfferCopyAsHexAndFindOnlyTheReceivePaneTimes) {
    showAndActivate();
    const QStringList rec = runContextMenu(recMemo());
    const QStringList send = runContextMenu(sendMemo());
    // These positive checks also show that the send menu really opened, so the missing item
    // checked last is not just an empty list.
    for (const QStringList& items : {rec, send}) {
        EXPECT_TRUE(items.contains(QStringLiteral("Copy as hex"))) << items.join('|').toStdString();
        EXPECT_TRUE(items.contains(QStringLiteral("Find\u2026"))) << items.join('|').toStdString();
    }
    EXPECT_TRUE(rec.contains(QStringLiteral("Show arrival times")));
    EXPECT_FALSE(send.contains(QStringLiteral("Show arrival times")));
}

TEST_F(ReadingAidsWindowTest, GrownPanesTakeTheWindowsRoomAndTheSettingIsKept) {
    writeSettings("[View]\nArrivalTimes=0\n");
    showAndActivate();
    const QRect recDesign = recMemo()->geometry();
    const QRect sendDesign = sendMemo()->geometry();
    const QRect openDesign = find<QWidget>("Button_Open")->geometry();
    const QRect sendLabelDesign = find<QWidget>("Label3")->geometry();
    const QRect leftLabelDesign = find<QWidget>("Label2")->geometry();
    // Off by default: a larger window leaves every control where it is.
    form().resize(form().size() + QSize(200, 100));
    ASSERT_TRUE(ProcessEventsUntil([&] { return form().size().width() >= 747; }));
    // One more round of events, so that a late layout change would show before the geometries are
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(recMemo()->geometry(), recDesign);
    EXPECT_EQ(find<QWidget>("Button_Open")->geometry(), openDesign);

    runContextMenu(recMemo(), QStringLiteral("Panes grow with the window"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->width() > recDesign.width(); }));
    const int wider = recMemo()->width() - recDesign.width();
    // The window grew before the option was turned on, yet the panes take the full 200: growth
    // counts from the design size, not from the size at the moment of the choice.
    EXPECT_EQ(wider, 200);
    // The extra width goes to both panes whole, the extra height of 100 is halved. The receive
    // pane gets 50 more at its bottom; the send pane's top moves down 50 and its bottom 100, so it
    // is 50 higher too.
    EXPECT_EQ(recMemo()->geometry(), recDesign.adjusted(0, 0, 200, 50));
    EXPECT_EQ(sendMemo()->geometry(), sendDesign.adjusted(0, 50, 200, 100));
    // Label3 moves down with the send pane, Label2 stays, and the button moves right by the full
    // width without changing height.
    EXPECT_EQ(find<QWidget>("Label3")->geometry(), sendLabelDesign.translated(0, 50));
    EXPECT_EQ(find<QWidget>("Label2")->geometry(), leftLabelDesign);
    EXPECT_EQ(find<QWidget>("Button_Open")->geometry(), openDesign.translated(200, 0));
    EXPECT_NE(readSettings().find("GrowPanes=1"), std::string::npos) << readSettings();

    // Turned off again, the layout stands as it was.
    runContextMenu(recMemo(), QStringLiteral("Panes grow with the window"));
    // Checked without waiting and with the window still enlarged: the design layout must be back
    // by the time the menu call returns.
    EXPECT_EQ(recMemo()->geometry(), recDesign);
    EXPECT_EQ(find<QWidget>("Button_Open")->geometry(), openDesign);
    EXPECT_NE(readSettings().find("GrowPanes=0"), std::string::npos) << readSettings();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ReadingAidsWindowTest, GrowPanesIsReadAtStart) {
    writeSettings("[View]\nGrowPanes=1\n");
    showAndActivate();
    const QStringList items = runContextMenu(recMemo());
    EXPECT_TRUE(items.contains(QStringLiteral("Panes grow with the window")));
    const QRect before = recMemo()->geometry();
    // With the option on from the start, 60 by 40 more gives the receive pane 60 in width and half
    // of 40, that is 20, in height.
    form().resize(form().size() + QSize(60, 40));
    ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->width() == before.width() + 60; }));
    EXPECT_EQ(recMemo()->height(), before.height() + 20);
}

TEST_F(ReadingAidsWindowTest, FontSizeFollowsCtrlKeysAndWheelInBothPanesAndIsKept) {
    writeSettings("[View]\nFontSize=14\n");
    showAndActivate();
    EXPECT_EQ(recMemo()->fontPointSize(), 14);
    EXPECT_EQ(sendMemo()->font().pointSize(), 14);
    const int columnsAt14 = recMemo()->columns();

    const auto key = [&](TextPane* pane, int code, Qt::KeyboardModifiers mods) {
        QKeyEvent press(QEvent::KeyPress, code, mods);
        QApplication::sendEvent(pane, &press);
    };
    // Shift is held as well because many keyboard layouts need it to type a plus. The key goes to
    // the send pane and the size is read from the receive pane, since both share one size.
    key(sendMemo(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(recMemo()->fontPointSize(), 15);
    EXPECT_LT(recMemo()->columns(), columnsAt14);  // rows laid out for the larger font
    key(recMemo(), Qt::Key_Minus, Qt::ControlModifier);
    key(recMemo(), Qt::Key_Minus, Qt::ControlModifier);
    // Two steps down from 15, pressed in the receive pane and seen in the send pane.
    EXPECT_EQ(sendMemo()->fontPointSize(), 13);
    EXPECT_NE(readSettings().find("FontSize=13"), std::string::npos) << readSettings();

    const QPoint at(10, 10);
    // An angle delta of 240 is two wheel notches of 120 each, so the size goes from 13 to 15.
    QWheelEvent up(at, recMemo()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240),
                   Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(recMemo()->viewport(), &up);
    EXPECT_EQ(recMemo()->fontPointSize(), 15);
    // Without Ctrl the wheel scrolls and leaves the font alone.
    QWheelEvent plain(at, recMemo()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(recMemo()->viewport(), &plain);
    EXPECT_EQ(recMemo()->fontPointSize(), 15);

    key(recMemo(), Qt::Key_0, Qt::ControlModifier);
    // Size 0 stands for the default, which is the system's fixed font; the file keeps the 0, not
    // that font's real size.
    EXPECT_EQ(recMemo()->fontPointSize(), 0);
    EXPECT_EQ(sendMemo()->font().pointSize(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSize());
    EXPECT_NE(readSettings().find("FontSize=0"), std::string::npos) << readSettings();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ReadingAidsWindowTest, AFontSizeThatIsNoSizeIsTheDefault) {
    // Not a number, too small, too large, a number with a trailing letter, and no value.
    for (const char* value : {"abc", "3", "400", "12x", ""}) {
        SCOPED_TRACE(value);
        // The old window goes before the file is written, so nothing it stores on its way out can
        // replace the value, and the new window reads the file afresh.
        destroyForm();
        writeSettings(std::string("[View]\nFontSize=") + value + "\n");
        createForm();
        showAndActivate();
        EXPECT_EQ(recMemo()->fontPointSize(), 0);
    }
}

TEST_F(ReadingAidsWindowTest, ContextMenusAreInEnglish) {
    showAndActivate();
    sendMemo()->insertBytes("x");
    sendMemo()->selectAll();
    const QStringList send = runContextMenu(sendMemo());
    const QStringList expected = {"&Undo",       "&Redo",          "Cu&t",    "&Copy",
                                  "Copy as hex", "&Paste",         "&Delete", "Select &All",
                                  "Find\u2026",  "Sequences\u2026"};
    // Comparing whole lists fixes order and number too, so an item added to the send pane's menu
    // has to be added here. Disabled items count as well, since only texts are collected.
    EXPECT_EQ(send, expected);
}

}  // namespace
}  // namespace vexto::test
