// The tool window "Sequences…" in the real main window, on a pseudo-terminal: sequences with
// waits, answers with the matched number, F-keys, and the guard against an answering loop.
#include "qt/sequences_window.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

std::string deviceByte(SignalKind kind, int number) {
    return std::string(1, static_cast<char>(DeviceCodeByte(kind) | number));
}

class SequencesWindowTest : public MainWindowTest {
protected:
    SequencesWindow& window() { return form().Sequences(); }

    // What the device gets, until `count` bytes came, the window's events going on meanwhile.
    std::string deviceReads(std::size_t count) {
        std::string got;
        ProcessEventsUntil([&] {
            got += device.drainMaster();
            return got.size() >= count;
        });
        return got;
    }

    QString message() { return window().Message->text(); }
    QString stepShown(int row) {
        return window().Sequences->item(row, SequencesWindow::StepColumn)->text();
    }
};

TEST_F(SequencesWindowTest, TheSendPanesMenuOpensTheToolWindowBesideTheMainWindow) {
    showAndActivate();
    const QRect before = form().geometry();
    auto* action = form().SendMemo->findChild<QAction*>(QStringLiteral("SequencesAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Sequences…"));
    action->trigger();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().isWindow());
    EXPECT_FALSE(window().isModal());
    EXPECT_EQ(form().geometry(), before);
}

TEST_F(SequencesWindowTest, AWaitForATagIsMetOrEndsTheSequenceWithAMessage) {
    showAndActivate();
    openOnDevice();
    window().AddSequence({"Hello", "send pc_rec:3; expect 5000ms <AVR_REC:3>; send done\\r", 0});
    window().AddSequence({"Short", "send x; expect 30ms <END*>; send never", 0});
    window().AddSequence({"Later", "send later", 0});

    ASSERT_TRUE(window().SendSequence(0));
    EXPECT_EQ(deviceReads(1), "\xC3");
    // The wait begins once the send has left the line.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        return stepShown(0) == QStringLiteral("2 of 3: expect 5000ms <AVR_REC:3>");
    })) << stepShown(0).toStdString();
    ASSERT_TRUE(device.writeMaster("<" + deviceByte(SignalKind::REC, 3)));
    EXPECT_EQ(deviceReads(5), "done\r");
    EXPECT_TRUE(ProcessEventsUntil([&] { return window().RunningCount() == 0; }));
    EXPECT_EQ(stepShown(0), QString());

    ASSERT_TRUE(window().SendSequence(1));
    EXPECT_EQ(deviceReads(1), "x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return message().contains("timed out"); }));
    EXPECT_EQ(message(),
              QStringLiteral("Short ended: step 2 (expect 30ms <END*>) timed out after 30 ms"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    // Nothing of the ended sequence comes after: the next bytes are the next sequence's.
    ASSERT_TRUE(window().SendSequence(2));
    EXPECT_EQ(deviceReads(5), "later");
}

TEST_F(SequencesWindowTest, AnAnswerSendsTheAckForEachRecWithItsNumberInOrder) {
    showAndActivate();
    openOnDevice();
    window().AddSequence({"Ack", "send pc_ack:*", 0});
    window().AddAnswer({"<AVR_REC:*>", "Ack", true});
    window().AnswersOn->setChecked(true);

    std::string recs;
    std::string acks;
    for (int n = 0; n < 16; ++n) {
        recs += deviceByte(SignalKind::REC, n);
        acks += static_cast<char>(0xA0 | n);
    }
    // Split so that matches arrive in separate chunks and several in one.
    ASSERT_TRUE(device.writeMaster(recs.substr(0, 3)));
    EXPECT_EQ(deviceReads(3), acks.substr(0, 3));
    ASSERT_TRUE(device.writeMaster("noise" + recs.substr(3)));
    EXPECT_EQ(deviceReads(13), acks.substr(3));

    // With the switch off, a REC is shown but not answered.
    window().AnswersOn->setChecked(false);
    window().AddSequence({"Mark", "send !", 0});
    ASSERT_TRUE(device.writeMaster(deviceByte(SignalKind::REC, 1)));
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return form().RecMemo->Text().ends_with("<AVR_REC:1>"); }));
    window().SendSequence(1);
    EXPECT_EQ(deviceReads(1), "!");
}

TEST_F(SequencesWindowTest, FKeysSendTheirSequencesFromTheMainWindow) {
    showAndActivate();
    openOnDevice();
    window().AddSequence({"One", "send one", 1});
    window().AddSequence({"Twelve", "send twelve", 12});
    window().AddSequence({"None", "send none", 0});
    EXPECT_EQ(window().RowOfKey(12), 1);
    QTest::keyClick(form().SendMemo, Qt::Key_F12);
    EXPECT_EQ(deviceReads(6), "twelve");
    QTest::keyClick(form().SendMemo, Qt::Key_F1);
    EXPECT_EQ(deviceReads(3), "one");
    // A key without a sequence sends nothing: the next bytes come from F1 again.
    QTest::keyClick(form().SendMemo, Qt::Key_F5);
    QTest::keyClick(form().SendMemo, Qt::Key_F1);
    EXPECT_EQ(deviceReads(3), "one");
    // Moving a sequence keeps its key with it.
    window().MoveSequence(1, -1);
    EXPECT_EQ(window().RowOfKey(12), 0);
    QTest::keyClick(form().SendMemo, Qt::Key_F12);
    EXPECT_EQ(deviceReads(6), "twelve");
}

TEST_F(SequencesWindowTest, StepsWithAFaultAreShownWithTheirPlaceAndNeverSent) {
    showAndActivate();
    openOnDevice();
    window().AddSequence({"Bad", "send ok; wait soon", 0});
    window().AddSequence({"Good", "send fine", 0});
    const QTableWidgetItem* steps = window().Sequences->item(0, SequencesWindow::StepsColumn);
    EXPECT_TRUE(steps->toolTip().contains("at character 15")) << steps->toolTip().toStdString();
    window().SendSequence(0);
    EXPECT_TRUE(message().startsWith("Bad not sent: wait needs a time")) << message().toStdString();
    window().SendSequence(1);
    EXPECT_EQ(deviceReads(4), "fine");

    // An edit is checked as it is made.
    window().Sequences->item(1, SequencesWindow::StepsColumn)->setText("send \\q");
    EXPECT_TRUE(message().contains("Good: unknown escape")) << message().toStdString();
    EXPECT_TRUE(message().contains("at character 6")) << message().toStdString();
}

TEST_F(SequencesWindowTest, SequencesAndAnswersComeBackInANewWindow) {
    window().AddSequence({"Ack", "send pc_ack:*", 3});
    window().AddAnswer({"<AVR_REC:*>", "Ack", false});
    window().AnswersOn->setChecked(true);
    destroyForm();
    createForm();
    const SequenceSettings back = window().Current();
    ASSERT_EQ(back.sequences.size(), 1u);
    EXPECT_EQ(back.sequences[0].name, "Ack");
    EXPECT_EQ(back.sequences[0].key, 3);
    ASSERT_EQ(back.answers.size(), 1u);
    EXPECT_FALSE(back.answers[0].on);
    EXPECT_TRUE(back.answersOn);
}

// The simulated device echoes every ack as the device's ack of the same number, so a rule that
// answers acks with acks would go on for ever.
TEST_F(SequencesWindowTest, TheGuardStopsALoopWithTheEchoingSimulatedDeviceWithOneMessage) {
    QProcess sim;
    sim.start(QString::fromLocal8Bit(VEXTO_SIM_PROGRAM), {});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(ProcessEventsUntil([&] { return sim.canReadLine(); }));
    const std::string path = QString::fromLocal8Bit(sim.readLine()).trimmed().toStdString();
    ports.push_back(path);
    showAndActivate();
    form().ComPort().SetPort(path);
    click("Button_Open");
    ASSERT_TRUE(form().ComPort().Connected()) << errors.join('|').toStdString();

    window().AddSequence({"Ack", "send pc_ack:*", 0});
    window().AddSequence({"Start", "send pc_ack:1", 0});
    window().AddSequence({"Mark", "send zz", 0});
    window().AddAnswer({"<AVR_ACK*>", "Ack", true});
    window().AnswerLimit->setValue(20);
    window().AnswersOn->setChecked(true);
    window().SendSequence(1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window().AnswersOn->isChecked(); }));
    EXPECT_EQ(message(),
              QStringLiteral("Answers turned off: more than 20 answers in one second (a loop?)"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();

    // The loop has ended: once the mark comes back, no ack follows it.
    window().SendSequence(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form().RecMemo->Text().ends_with("zz"); }));
    const std::string shown = form().RecMemo->Text();
    window().SendSequence(2);
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return form().RecMemo->Text().size() >= shown.size() + 2; }));
    EXPECT_EQ(form().RecMemo->Text(), shown + "zz");
    form().ComPort().Close();
    sim.terminate();
    sim.waitForFinished();
}

}  // namespace
}  // namespace vexto::test
