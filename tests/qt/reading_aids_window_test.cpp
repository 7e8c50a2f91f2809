// The panes' reading aids in the window: arrival times of received bytes and their setting.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <sstream>

#include "qt/text_pane.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

class ReadingAidsWindowTest : public MainWindowTest {
protected:
    TextPane* recMemo() { return find<TextPane>("RecMemo"); }
    TextPane* sendMemo() { return find<TextPane>("SendMemo"); }

    void writeSettings(const std::string& text) { std::ofstream(settingsFile()) << text; }
    std::string readSettings() {
        std::ifstream in(settingsFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// Opens the pane's context menu, lists its items and triggers the one named `choose`.
    QStringList runContextMenu(TextPane* pane, const QString& choose = {}) {
        QStringList items;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    items << action->text();
                }
            }
            for (QAction* action : menu->actions()) {
                if (action->text() == choose) {
                    action->trigger();
                }
            }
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
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(device.writeMaster("\x48\x70"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == "<AVR_REC:8>p"; }));
    const auto after = std::chrono::system_clock::now();
    const auto chunk = recMemo()->arrivals().chunkAt(0);
    ASSERT_TRUE(chunk);
    // Millisecond resolution: the time may lie up to a millisecond before `before`.
    EXPECT_GE(chunk->arrived, before - std::chrono::milliseconds(1));
    EXPECT_LE(chunk->arrived, after);
    EXPECT_TRUE(sendMemo()->arrivals().empty());

    click("ClearButton");
    EXPECT_TRUE(recMemo()->arrivals().empty());
}

TEST_F(ReadingAidsWindowTest, ArrivalTimesAreRememberedInTheViewSection) {
    writeSettings(
        "; mine\n[ComPort]\nPort=ttyS1\n[View]\nOther=keep\nArrivalTimes=1\n[Mine]\nx=1\n");
    showAndActivate();
    EXPECT_TRUE(recMemo()->arrivalTimesShown());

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
    for (const QStringList& items : {rec, send}) {
        EXPECT_TRUE(items.contains(QStringLiteral("Copy as hex"))) << items.join('|').toStdString();
        EXPECT_TRUE(items.contains(QStringLiteral("Find\u2026"))) << items.join('|').toStdString();
    }
    EXPECT_TRUE(rec.contains(QStringLiteral("Show arrival times")));
    EXPECT_FALSE(send.contains(QStringLiteral("Show arrival times")));
}

}  // namespace
}  // namespace vexto::test
