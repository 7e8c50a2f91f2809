// Sending from the window in the background, on a model of a slow adapter line: the
// window keeps turning, the bar shows progress, Stop and Escape stop, failures and closes
// say how much went.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "qt/send_bar.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/adapter_model.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

using namespace std::chrono_literals;

std::string letters(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>('A' + i % 26);
    }
    return bytes;
}

AdapterModel::Options lineOf(std::size_t bytesPerSecond) {
    AdapterModel::Options o;
    o.bytesPerSecond = bytesPerSecond;
    return o;
}

// The window on the adapter model; by default the line carries what 9600 baud carries.
class SendPaneTest : public MainWindowTest {
protected:
    explicit SendPaneTest(std::size_t bytesPerSecond = 960)
        : model(device->portName(), lineOf(bytesPerSecond)) {}

    void TearDown() override {
        TMainForm::SetQuestionRunner(nullptr);
        MainWindowTest::TearDown();
    }

    TextPane* sendMemo() { return find<TextPane>("SendMemo"); }
    TextPane* recMemo() { return find<TextPane>("RecMemo"); }
    QString barText() { return form().SendProgressBar().Text(); }
    bool barShown() { return form().SendProgressBar().isVisible(); }
    // The count of "<prefix>N of M bytes sent" in the bar.
    std::size_t sentInBar(const QString& prefix) {
        const QString said = barText();
        return said.mid(prefix.size(), said.indexOf(" of ") - prefix.size())
            .remove(',')
            .toULongLong();
    }

    void sendText(const std::string& text) {
        sendMemo()->SetText(text);
        click("SendButton");
    }

    // Everything the device reads up to and including the first `marker`.
    std::string readThrough(char marker) {
        std::string line;
        ProcessEventsUntil(
            [&] {
                line += device->drain();
                return line.find(marker) != std::string::npos;
            },
            20000);
        return line;
    }

    AdapterModel model;  // outlives the window's connection
};

TEST_F(SendPaneTest, TheWindowKeepsTurningAndReceivingDuringALongSend) {
    showAndActivate();
    openOnDevice();
    // 64 KB at 9600 baud: about 68 s of line time, which a send on the main thread would
    // spend with the window frozen.
    find<QCheckBox>("HoldSend")->setChecked(false);
    sendText(letters(64 * 1024));
    EXPECT_EQ(sendMemo()->Size(), 64u * 1024);  // kept until it has gone out whole

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 widest = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        widest = std::max(widest, now - last);
        last = now;
        ++ticks;
    });
    ticker.start();
    ASSERT_TRUE(device->write("\x50\x51"));
    EXPECT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == "PQ"; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return clock.elapsed() >= 1500; }));
    ticker.stop();
    std::printf("event-loop gap during the 64 KB send: widest %lld ms over %d ticks\n",
                static_cast<long long>(widest), ticks);
    // A frozen loop shows as one gap the length of the send; the figure itself is measured
    // by the benchmark.
    EXPECT_GE(ticks, 10);
    EXPECT_LT(widest, 1000);

    ASSERT_TRUE(barShown());
    EXPECT_TRUE(barText().contains(" / 65,536 bytes")) << barText().toStdString();
    EXPECT_TRUE(barText().contains("s left")) << barText().toStdString();

    // Escape in the send pane stops; the bar says how much went.
    QTest::keyClick(sendMemo(), Qt::Key_Escape);
    ASSERT_TRUE(ProcessEventsUntil([&] { return barText().startsWith("Stopped: "); }));
    EXPECT_TRUE(barText().endsWith(" of 65,536 bytes sent")) << barText().toStdString();
    EXPECT_FALSE(form().ComPort().Sending().busy);
    EXPECT_TRUE(sendMemo()->Text() == letters(64 * 1024))
        << "a stopped send left " << sendMemo()->Size() << " bytes in the pane";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    // A second Escape puts the bar away.
    QTest::keyClick(sendMemo(), Qt::Key_Escape);
    EXPECT_FALSE(barShown());
}

class SendPaneFastLineTest : public SendPaneTest {
protected:
    SendPaneFastLineTest() : SendPaneTest(4000) {}
};

TEST_F(SendPaneFastLineTest, SendSendBitsAndASecondSendKeepTheUsersOrder) {
    showAndActivate();
    openOnDevice();
    const std::string first = letters(4000);  // a second of line time
    sendText(first);
    find<QCheckBox>("Bit0")->setChecked(true);
    find<QCheckBox>("Bit1")->setChecked(true);
    click("Button_SendBits");
    sendText("second\r\nsend!");
    EXPECT_EQ(readThrough('!'), first + "\x03" + "secondsend!");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(SendPaneFastLineTest, TheSendPaneIsClearedOnceItsSendHasGoneOutWholeUnlessEditedMeanwhile) {
    showAndActivate();
    openOnDevice();
    find<QCheckBox>("HoldSend")->setChecked(false);
    // Returns once every send handed over before has ended and its done call has run.
    const auto afterEarlierSends = [&] {
        bool ended = false;
        form().SendPrepared("~", [&](const SendResult&) { ended = true; });
        return ProcessEventsUntil([&] { return ended; }) && readThrough('~') == "~";
    };

    const std::string text = letters(2000) + "!";
    sendText(text);
    EXPECT_EQ(sendMemo()->Text(), text) << "cleared before the send went out";
    EXPECT_EQ(readThrough('!'), text);
    ASSERT_TRUE(afterEarlierSends());
    EXPECT_TRUE(sendMemo()->Text().empty());

    // Typing during the send keeps what the pane holds.
    sendText(text);
    sendMemo()->setFocus();
    QTest::keyClick(sendMemo(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(sendMemo(), Qt::Key_X);
    EXPECT_EQ(readThrough('!'), text);
    ASSERT_TRUE(afterEarlierSends());
    EXPECT_EQ(sendMemo()->Text(), text + "x");

    // With "Send halten" ticked the text stays.
    find<QCheckBox>("HoldSend")->setChecked(true);
    sendText(text);
    EXPECT_EQ(readThrough('!'), text);
    ASSERT_TRUE(afterEarlierSends());
    EXPECT_EQ(sendMemo()->Text(), text);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// What goes out is the pane's text as it stood at the click, row by row as the pane wraps it,
// without its CR LF pairs: typing and replacing the text during the send change nothing of it.
TEST_F(SendPaneFastLineTest, TheTextAsItStoodAtTheClickGoesOutWithoutItsLineBreaks) {
    showAndActivate();
    openOnDevice();
    find<QCheckBox>("HoldSend")->setChecked(true);
    // Long rows that wrap, a lone CR and a lone LF, empty lines, and a CR LF at the very end.
    std::string text;
    std::string expected;
    for (int line = 0; line < 12; ++line) {
        const std::string row = letters(40 + 37 * line) + (line % 6 == 0 ? "\r" : "") +
                                (line % 4 == 1 ? "\n" : "") + (line % 5 == 2 ? " x" : "");
        text += row + "\r\n" + (line % 2 == 0 ? "\r\n" : "");
        expected += row;
    }
    text += "!\r\n";
    expected += "!";
    sendText(text);
    sendMemo()->setFocus();
    QTest::keyClick(sendMemo(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(sendMemo(), "typed");
    EXPECT_EQ(sendMemo()->Text(), "typed" + text);
    sendMemo()->SetText("replaced");
    EXPECT_EQ(readThrough('!'), expected);
    EXPECT_EQ(sendMemo()->Text(), "replaced");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(SendPaneFastLineTest, TheStopButtonDropsTheRestAndSaysHowMuchWent) {
    showAndActivate();
    openOnDevice();
    sendText(letters(40'000));
    ASSERT_TRUE(ProcessEventsUntil([&] { return barShown(); }));
    auto* stop = form().SendProgressBar().findChild<QPushButton*>("SendBarStop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "Stop");
    stop->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return barText().startsWith("Stopped: "); }));
    const std::size_t sent = sentInBar("Stopped: ");
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 40'000u);
    // What the line carried before the next send is exactly what the bar counted.
    sendText("#");
    EXPECT_EQ(readThrough('#'), letters(sent) + "#");
}

TEST_F(SendPaneFastLineTest, ATimedOutWriteShowsOneBoxAndDropsTheLaterSends) {
    showAndActivate();
    openOnDevice();
    TComTimeouts quick;
    quick.WriteTotalConstant = 300;
    quick.WriteTotalMultiplier = 0;
    form().ComPort().SetTimeouts(quick);
    model.SetDeviceReading(false);
    find<QCheckBox>("HoldSend")->setChecked(false);
    sendText(letters(20'000));
    click("Button_SendBits");  // queued behind: dropped with it
    ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(sendMemo()->Text() == letters(20'000))
        << "a failed send left " << sendMemo()->Size() << " bytes in the pane";
    model.SetDeviceReading(true);
    sendText("#");
    EXPECT_EQ(readThrough('#'), "#");  // the bits pressed after the failed send never went
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].startsWith("WriteFile function failed (win error code: "))
        << errors[0].toStdString();
    EXPECT_TRUE(
        errors[0].contains(" of 20,000 bytes were sent; the rest and later sends were "
                           "dropped"))
        << errors[0].toStdString();
    EXPECT_FALSE(barShown());
}

TEST_F(SendPaneFastLineTest, ASequencesStepsAreTimedFromWhenItsSendLeftTheLine) {
    showAndActivate();
    openOnDevice();
    SequencesWindow& sequences = form().Sequences();
    // Behind a Send of two seconds' line time, an exchange with a one-second timeout.
    sequences.AddSequence({"Rec", "send pc_rec:3; expect 1000ms <AVR_REC:3>; send ok!", 0});
    sendText(letters(8000));
    ASSERT_TRUE(sequences.SendSequence(0));
    EXPECT_EQ(readThrough('\xC3'), letters(8000) + "\xC3");
    const char rec3 = static_cast<char>(DeviceCodeByte(SignalKind::REC) | 3);
    ASSERT_TRUE(device->write(std::string(1, rec3)));
    EXPECT_EQ(readThrough('!'), "ok!");
    EXPECT_FALSE(sequences.Message->text().contains("timed out"))
        << sequences.Message->text().toStdString();

    // A pause between two sends is a pause on the line, not in the queue.
    sequences.AddSequence({"Pause", "send " + letters(1999) + "|; wait 300; send #", 0});
    ASSERT_TRUE(sequences.SendSequence(1));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(readThrough('|'), letters(1999) + "|");
    const qint64 firstEnded = clock.elapsed();
    EXPECT_EQ(readThrough('#'), "#");
    EXPECT_GE(clock.elapsed() - firstEnded, 250) << "the second send followed the first at once";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(SendPaneFastLineTest, ASequenceWhoseSendIsDroppedEndsWithALineInTheToolWindow) {
    showAndActivate();
    openOnDevice();
    TComTimeouts quick;
    quick.WriteTotalConstant = 300;
    quick.WriteTotalMultiplier = 0;
    form().ComPort().SetTimeouts(quick);
    model.SetDeviceReading(false);
    SequencesWindow& sequences = form().Sequences();
    sequences.AddSequence({"Behind", "send x; wait 10; send never", 0});
    sendText(letters(20'000));
    ASSERT_TRUE(sequences.SendSequence(0));
    ASSERT_TRUE(ProcessEventsUntil([&] { return sequences.RunningCount() == 0; }));
    EXPECT_EQ(sequences.Message->text(),
              "Behind ended: step 1 (send x) was dropped: a send before it failed or was "
              "stopped");
    model.SetDeviceReading(true);
    sendText("#");
    EXPECT_EQ(readThrough('#'), "#");  // nothing of the sequence went after the failure
    EXPECT_EQ(errors.size(), 1) << errors.join('|').toStdString();
}

class SendPaneSlowLineTest : public SendPaneTest {};

TEST_F(SendPaneSlowLineTest, CloseDuringASendSaysHowMuchWentAndSendsNothingLater) {
    showAndActivate();
    openOnDevice();
    sendText(letters(20'000));
    ASSERT_TRUE(ProcessEventsUntil([&] { return form().ComPort().Sending().sent > 100; }));
    click("Button_Open");  // Close
    EXPECT_FALSE(form().ComPort().Connected());
    ASSERT_TRUE(ProcessEventsUntil([&] { return barText().startsWith("Port closed: "); }));
    EXPECT_TRUE(barText().endsWith(" of 20,000 bytes sent")) << barText().toStdString();
    const std::size_t sent = sentInBar("Port closed: ");
    // Opened again, the line carries only what is sent now.
    sendText("#");
    EXPECT_EQ(readThrough('#'), letters(sent) + "#");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(SendPaneSlowLineTest, AKeysSequenceRightAfterEscapeGoesOut) {
    showAndActivate();
    openOnDevice();
    form().Sequences().AddSequence({"After", "send after#", 2});
    sendText(letters(20'000));
    ASSERT_TRUE(ProcessEventsUntil([&] { return barShown(); }));
    // The writer is caught inside a write, so Escape and F2 both come before it returns.
    model.HoldQueueCounts(true);
    ASSERT_TRUE(model.WaitForHeldCount());
    QTest::keyClick(sendMemo(), Qt::Key_Escape);
    QTest::keyClick(sendMemo(), Qt::Key_F2);
    model.HoldQueueCounts(false);
    ASSERT_TRUE(ProcessEventsUntil([&] { return barText().startsWith("Stopped: "); }));
    EXPECT_EQ(readThrough('#'), letters(sentInBar("Stopped: ")) + "after#");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(SendPaneSlowLineTest, ClosingTheWindowDuringASendAsksOnce) {
    showAndActivate();
    openOnDevice();
    QStringList asked;
    bool answer = false;
    TMainForm::SetQuestionRunner([&](QWidget*, const QString& question) {
        asked << question;
        return answer;
    });
    sendText(letters(20'000));
    EXPECT_FALSE(form().close());  // "No": the window stays and goes on sending
    EXPECT_EQ(asked, QStringList{"Sending is not finished: stop it and close?"});
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().ComPort().Sending().busy);
    answer = true;
    EXPECT_TRUE(form().close());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(form().ComPort().Sending().busy);
    // With nothing being sent, closing asks nothing.
    form().show();
    EXPECT_TRUE(form().close());
    EXPECT_EQ(asked.size(), 2);
}

}  // namespace
}  // namespace vexto::test
