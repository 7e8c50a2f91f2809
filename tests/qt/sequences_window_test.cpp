// The tool window "Sequences…" in the real main window, on the platform's device end: sequences
// with waits, answers with the matched number, F-keys, and the guard against an answering loop.
#include "qt/sequences_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "qt/text_pane.h"
#include "qt/window_place.h"
#include "settings/settings_file.h"
#include "signal/signal_codes.h"
#include "support/window_fixture.h"

// Failures show texts as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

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
            got += device->drain();
            return got.size() >= count;
        });
        return got;
    }

    QString message() { return window().Message->text(); }
    QPushButton* button(const char* name) {
        return window().findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QComboBox* answerSequence(int row) {
        return qobject_cast<QComboBox*>(
            window().Answers->cellWidget(row, SequencesWindow::SequenceColumn));
    }
    QTableWidgetItem* cell(QTableWidget* table, int row, int column) {
        return table->item(row, column);
    }
    static bool marked(const QTableWidgetItem* item) {
        return item->background().style() != Qt::NoBrush;
    }
    /// A settings file for the next window to load, made before it is.
    void reopenWith(const std::string& content) {
        destroyForm();
        WriteFileBytes(settingsFile(), content);
        createForm();
    }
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
    ASSERT_TRUE(device->write("<" + deviceByte(SignalKind::REC, 3)));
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
    ASSERT_TRUE(device->write(recs.substr(0, 3)));
    EXPECT_EQ(deviceReads(3), acks.substr(0, 3));
    ASSERT_TRUE(device->write("noise" + recs.substr(3)));
    EXPECT_EQ(deviceReads(13), acks.substr(3));

    // With the switch off, a REC is shown but not answered.
    window().AnswersOn->setChecked(false);
    window().AddSequence({"Mark", "send !", 0});
    ASSERT_TRUE(device->write(deviceByte(SignalKind::REC, 1)));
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
    std::string whyNoDevice;
    const std::string path = SimulatedDevicePort(sim, VEXTO_SIM_PROGRAM, whyNoDevice);
    ASSERT_FALSE(path.empty()) << whyNoDevice;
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

TEST_F(SequencesWindowTest, AddEditsTheNewRowsStepsAndKeysNeverPressAButtonAgain) {
    showAndActivate();
    window().ShowBeside();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window().isActiveWindow(); }));
    QTest::mouseClick(button("AddSequence"), Qt::LeftButton);
    ASSERT_EQ(window().Sequences->rowCount(), 1);
    // A new row is empty, not faulty, and shows how steps are written.
    const QTableWidgetItem* steps = cell(window().Sequences, 0, SequencesWindow::StepsColumn);
    EXPECT_EQ(steps->text(), QString());
    EXPECT_FALSE(marked(steps));
    EXPECT_EQ(message(), QString());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "the focus is not in a cell being edited";
    EXPECT_EQ(editor->placeholderText(), QStringLiteral("send pc_rec:3; expect <AVR_REC:3>"));
    const auto editorOf = [&](int row) {
        return window().Sequences->indexWidget(
            window().Sequences->model()->index(row, SequencesWindow::StepsColumn));
    };
    EXPECT_EQ(editorOf(0), editor);

    QTest::keyClicks(editor, "send pc_rec:1; wait 3000");
    // A click on a button leaves the focus in the cell: the edit goes on.
    QTest::mouseClick(button("AddAnswer"), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, " ");
    QTest::keyClick(editor, Qt::Key_Return);
    // The edit ends once the delegate's queued commit has run.
    EXPECT_TRUE(ProcessEventsUntil([&] { return editorOf(0) == nullptr; }));
    EXPECT_EQ(window().Sequences->rowCount(), 1);
    EXPECT_EQ(steps->text(), QStringLiteral("send pc_rec:1; wait 3000 "));
    EXPECT_FALSE(button("AddSequence")->hasFocus());

    // A second Add ends nothing typed before it, and an empty row is not sendable.
    QTest::mouseClick(button("AddSequence"), Qt::LeftButton);
    ASSERT_EQ(window().Sequences->rowCount(), 2);
    const auto* send =
        qobject_cast<QPushButton*>(window().Sequences->cellWidget(1, SequencesWindow::SendColumn));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(
        qobject_cast<QPushButton*>(window().Sequences->cellWidget(0, SequencesWindow::SendColumn))
            ->isEnabled());
    EXPECT_FALSE(window().SendSequence(1));
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(window().Sequences->model()->headerData(SequencesWindow::SendColumn, Qt::Horizontal),
              QStringLiteral("Send"));
}

TEST_F(SequencesWindowTest, AnAnswerChoosesItsSequenceFromAListAndStartsOffWithoutOne) {
    showAndActivate();
    window().AddSequence({"Ack", "send pc_ack:*", 0});
    window().AddSequence({"Ping", "send ping", 0});
    button("AddAnswer")->click();
    ASSERT_EQ(window().Answers->rowCount(), 1);
    QComboBox* sequence = answerSequence(0);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->currentIndex(), -1);
    QTableWidgetItem* on = cell(window().Answers, 0, SequencesWindow::OnColumn);
    EXPECT_EQ(on->checkState(), Qt::Unchecked);
    EXPECT_FALSE(on->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(window().Current().answers.at(0), (StoredAnswer{"<AVR_REC:*>", "", false}));
    EXPECT_EQ(message(), QString());

    ASSERT_EQ(sequence->count(), 2);
    EXPECT_EQ(sequence->itemText(0), QStringLiteral("Ack"));
    EXPECT_EQ(sequence->itemText(1), QStringLiteral("Ping"));
    sequence->setCurrentIndex(1);
    EXPECT_TRUE(on->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(window().Current().answers.at(0), (StoredAnswer{"<AVR_REC:*>", "Ping", true}));
    // Once on, another choice leaves the On box as the user set it.
    on->setCheckState(Qt::Unchecked);
    sequence->setCurrentIndex(0);
    EXPECT_EQ(window().Current().answers.at(0), (StoredAnswer{"<AVR_REC:*>", "Ack", false}));

    // The list follows the sequences: a new one is offered, a rename is followed.
    window().AddSequence({"Later", "send later", 0});
    EXPECT_EQ(sequence->count(), 3);
    cell(window().Sequences, 0, SequencesWindow::NameColumn)->setText("Acks");
    EXPECT_EQ(sequence->currentText(), QStringLiteral("Acks"));
    EXPECT_EQ(window().Current().answers.at(0).sequence, "Acks");
}

TEST_F(SequencesWindowTest, APatternWrittenLikeATagThatIsNoneIsMarkedLikeAFaultyStep) {
    showAndActivate();
    window().AddSequence({"Ack", "send pc_ack:*", 0});
    window().AddSequence({"Wait", "send x; expect 200ms <AVR_END*>", 0});
    const QString noTag = QStringLiteral(
        "<AVR_END*> is no tag: the device's tags are <AVR_EACK\u2026> <AVR_ACK\u2026> "
        "<AVR_EPAR\u2026> <AVR_REC:\u2026> <AVR_SEND\u2026> <END\u2026>");
    const QTableWidgetItem* steps = cell(window().Sequences, 1, SequencesWindow::StepsColumn);
    EXPECT_TRUE(marked(steps));
    EXPECT_EQ(steps->toolTip(), QStringLiteral("Wait: ") + noTag + " at character 22");

    window().AddAnswer({"<AVR_END*>", "Ack", true});
    const QTableWidgetItem* pattern = cell(window().Answers, 0, SequencesWindow::PatternColumn);
    EXPECT_TRUE(marked(pattern));
    EXPECT_EQ(pattern->toolTip(),
              QStringLiteral("Answer 1's pattern: ") + noTag + " at character 1");
    EXPECT_EQ(message(), pattern->toolTip());
    // Mended, the mark goes.
    cell(window().Answers, 0, SequencesWindow::PatternColumn)->setText("<END*>");
    EXPECT_FALSE(marked(pattern));
}

TEST_F(SequencesWindowTest, FaultyAndDuplicateRowsLoadMarkedAndAreStoredAgainUnchanged) {
    reopenWith(
        "[Sequences]\r\nCount=4\r\n"
        "Sequence1=Ping|F2|send ping\r\n"
        "Sequence2=Bad|F3|send \\q\r\n"
        "Sequence3=Ping||send again\r\n"
        "Sequence4=Same key|F2|send y\r\n"
        "[Answers]\r\nOn=0\r\nLimit=250000\r\nCount=3\r\n"
        "Answer1=1|Bad|<END*>\r\nAnswer2=0|Gone|x\r\nAnswer3=0|Ping|<AVR_END*>\r\n");
    showAndActivate();
    const SequenceSettings loaded = window().Current();
    const std::vector<StoredSequence> sequences = {{"Ping", "send ping", 2},
                                                   {"Bad", "send \\q", 3},
                                                   {"Ping", "send again", 0},
                                                   {"Same key", "send y", 2}};
    EXPECT_EQ(loaded.sequences, sequences);
    const std::vector<StoredAnswer> answers = {
        {"<END*>", "Bad", true}, {"x", "Gone", false}, {"<AVR_END*>", "Ping", false}};
    EXPECT_EQ(loaded.answers, answers);
    EXPECT_TRUE(marked(cell(window().Sequences, 1, SequencesWindow::StepsColumn)));
    EXPECT_FALSE(marked(cell(window().Sequences, 0, SequencesWindow::NameColumn)));
    EXPECT_TRUE(
        cell(window().Sequences, 2, SequencesWindow::NameColumn)->toolTip().contains("used twice"));
    EXPECT_TRUE(cell(window().Sequences, 3, SequencesWindow::NameColumn)->toolTip().contains("F2"));
    EXPECT_TRUE(answerSequence(1)->toolTip().contains("no sequence named \"Gone\""));
    EXPECT_TRUE(marked(cell(window().Answers, 2, SequencesWindow::PatternColumn)));

    // One limit: the box's, which the guard uses too.
    EXPECT_EQ(window().AnswerLimit->value(), kMostAnswerLimit);
    EXPECT_EQ(window().GuardLimit(), std::size_t(kMostAnswerLimit));

    // A rename to a name in use is refused and says so.
    cell(window().Sequences, 1, SequencesWindow::NameColumn)->setText("Same key");
    EXPECT_EQ(cell(window().Sequences, 1, SequencesWindow::NameColumn)->text(), "Bad");
    EXPECT_EQ(
        message(),
        QStringLiteral("There is a sequence named \"Same key\" already: the name stays \"Bad\""));

    // Any store writes them all back as they came.
    window().AnswersOn->setChecked(true);
    window().AnswersOn->setChecked(false);
    const LoadedSequenceSettings stored = LoadSequenceSettings(settingsFile());
    EXPECT_EQ(stored.settings.sequences, sequences);
    EXPECT_EQ(stored.settings.answers, answers);
    EXPECT_EQ(stored.settings.answerLimit, kMostAnswerLimit);
}

TEST_F(SequencesWindowTest, RemovedRowsLeaveNoEntriesInTheFile) {
    showAndActivate();
    for (const char* name : {"A", "B", "C"}) {
        window().AddSequence({name, "send x", 0});
    }
    window().Sequences->setCurrentCell(2, SequencesWindow::NameColumn);
    button("RemoveSequence")->click();
    window().Sequences->setCurrentCell(1, SequencesWindow::NameColumn);
    button("RemoveSequence")->click();
    const std::string file = ReadFileBytes(settingsFile());
    EXPECT_NE(file.find("Count=1\r\nSequence1=A||send x\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Sequence2"), std::string::npos) << file;
    EXPECT_EQ(file.find("Sequence3"), std::string::npos) << file;
}

TEST_F(SequencesWindowTest, AnEndedLineGoesWhenItsSequenceStartsAgainOrItsTimeIsUp) {
    showAndActivate();
    openOnDevice();
    window().AddSequence({"Short", "send x; expect 20ms <END*>", 0});
    window().AddSequence({"Other", "send y", 0});
    const QString ended =
        QStringLiteral("Short ended: step 2 (expect 20ms <END*>) timed out after 20 ms");
    ASSERT_TRUE(window().SendSequence(0));
    ASSERT_TRUE(ProcessEventsUntil([&] { return message() == ended; }));
    EXPECT_TRUE(window().EndedLineTimer->isActive());
    EXPECT_EQ(window().EndedLineTimer->interval(), 30'000);

    // Another sequence's run leaves it; a run of the same one takes it away.
    ASSERT_TRUE(window().SendSequence(1));
    EXPECT_EQ(message(), ended);
    ASSERT_TRUE(window().SendSequence(0));
    EXPECT_EQ(message(), QString());

    ASSERT_TRUE(ProcessEventsUntil([&] { return message() == ended; }));
    // A rename does not keep it either once its time is up.
    cell(window().Sequences, 0, SequencesWindow::NameColumn)->setText("Renamed");
    EXPECT_EQ(message(), ended);
    QMetaObject::invokeMethod(window().EndedLineTimer, "timeout");
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(deviceReads(3), "xyx");
}

TEST_F(SequencesWindowTest, TheToolWindowKeepsOffTheControlsAndComesBackWhereItWas) {
    showAndActivate();
    window().ShowBeside();
    const QRect main = form().frameGeometry();
    // The controls stand right of the panes; the tool window never covers any of them.
    const int panesRight = form().RecMemo->mapToGlobal(QPoint(form().RecMemo->width(), 0)).x();
    const QRect controls(QPoint(panesRight, main.top()), main.bottomRight());
    EXPECT_FALSE(window().frameGeometry().intersects(controls))
        << PlaceText(window().frameGeometry()).toStdString();
    const QRect screen = form().screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window().frameGeometry()));

    const QRect moved(screen.left() + 20, screen.top() + 30, 520, 360);
    window().setGeometry(moved);
    window().hide();
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Sequences", "Geometry"),
              PlaceText(window().geometry()).toStdString());
    destroyForm();
    createForm();
    showAndActivate();
    window().ShowBeside();
    EXPECT_EQ(window().geometry(), moved);

    // A place on a screen that is gone is not taken.
    window().hide();
    destroyForm();
    StoreSettingValues(settingsFile(), "Sequences", {{"Geometry", "-5000,-5000,400,300"}});
    createForm();
    showAndActivate();
    window().ShowBeside();
    EXPECT_TRUE(screen.contains(window().frameGeometry()));
}

TEST(WindowPlaceTest, BesideWhereThereIsRoomElseOverThePanes) {
    // The main window as it opens (191,108, 555 by 346 and a frame), its panes at its left.
    const QRect main(191, 108, 555, 370);
    const QRect panes(199, 140, 273, 297);
    const QSize wanted(640, 420);
    const QSize least(420, 300);
    const struct {
        QRect room;
        QRect placed;
    } cases[] = {
        // Room on the right for all of it.
        {QRect(0, 0, 1600, 1200), QRect(750, 108, 640, 420)},
        // 1280 wide: narrowed to the room on the right.
        {QRect(0, 0, 1280, 1024), QRect(750, 108, 530, 420)},
        // 1024 by 768: no side holds it, so over the panes, out to the screen's left edge.
        {QRect(0, 0, 1024, 768), QRect(0, 140, 472, 420)},
        // A low screen: as high as there is room below the panes' top.
        {QRect(0, 0, 1024, 400), QRect(0, 140, 472, 260)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceBeside(main, panes, c.room, wanted, least), c.placed)
            << PlaceText(c.room).toStdString();
    }
    // The main window at the right edge: on its left.
    EXPECT_EQ(PlaceBeside(QRect(900, 50, 555, 370), QRect(908, 80, 273, 297),
                          QRect(0, 0, 1456, 900), wanted, least),
              QRect(256, 50, 640, 420));
}

TEST(WindowPlaceTest, ARememberedPlaceCountsOnlyOnAScreenThereIs) {
    const QList<QRect> screens = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1024, 768)};
    EXPECT_TRUE(OnSomeScreen(QRect(100, 100, 400, 300), screens));
    EXPECT_TRUE(OnSomeScreen(QRect(1500, 700, 400, 300), screens));   // mostly below, grip on
    EXPECT_FALSE(OnSomeScreen(QRect(2000, 800, 400, 300), screens));  // below the second
    EXPECT_FALSE(OnSomeScreen(QRect(-5000, -5000, 400, 300), screens));
    EXPECT_FALSE(OnSomeScreen(QRect(100, -20, 400, 300), screens));
    EXPECT_EQ(PlaceFromText(PlaceText(QRect(-3, 4, 500, 60))), QRect(-3, 4, 500, 60));
    EXPECT_EQ(PlaceFromText("1,2,3"), std::nullopt);
    EXPECT_EQ(PlaceFromText("1,2,0,4"), std::nullopt);
    EXPECT_EQ(PlaceFromText("a,2,3,4"), std::nullopt);
}

}  // namespace
}  // namespace vexto::test
