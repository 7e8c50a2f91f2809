// The tool window "Timeline…" in the real main window: both directions against the simulated
// device with the answer time, CSV, Pause, and rows dropped past [Timeline] KeepMiB.
#include "qt/timeline_window.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <sstream>

#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Adds access to the timeline on top of the main window fixture. Cells are read from the table's
// model, so the checks do not depend on column widths or scrolling.
class TimelineWindowTest : public MainWindowTest {
protected:
    TimelineWindow& window() { return form().Timeline(); }

    QString cell(int row, int column) {
        return window().Rows->model()->index(row, column).data().toString();
    }

    // Waits until the timeline has ended `count` rows (the last one may still grow otherwise).
    bool rowsEnded(std::size_t count) {
        return ProcessEventsUntil([&] { return window().Store().Size() >= count; });
    }
};

TEST_F(TimelineWindowTest, ASignalItsAnswerATextAndItsEchoAgainstTheSimulatedDevice) {
    QProcess sim;
    std::string whyNoDevice;
    const std::string path = SimulatedDevicePort(sim, VEXTO_SIM_PROGRAM, whyNoDevice);
    ASSERT_FALSE(path.empty()) << whyNoDevice;
    // The simulator's path is listed among the ports before the window is shown, and only then
    // chosen as the port to use.
    ports.push_back(path);
    showAndActivate();
    form().ComPort().SetPort(path);

    auto* action = form().RecMemo->findChild<QAction*>(QStringLiteral("TimelineAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Timeline…"));
    const QRect before = form().geometry();
    action->trigger();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().isWindow());
    EXPECT_FALSE(window().isModal());
    EXPECT_EQ(form().geometry(), before);
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Timeline", "Open"), "1");

    // pc_rec:3 from the bit panel, then a line from the send pane.
    QTest::mouseClick(find<QRadioButton>("pc_rec"), Qt::LeftButton);
    // Bits 0 and 1 make 1 + 2 = 3, the number expected in both the signal and its answer.
    find<QCheckBox>("Bit0")->setChecked(true);
    find<QCheckBox>("Bit1")->setChecked(true);
    click("Button_SendBits");
    ASSERT_TRUE(form().ComPort().Connected()) << errors.join('|').toStdString();
    // Waiting for the signal and its answer before sending the text fixes the order of the four
    // rows checked below.
    ASSERT_TRUE(rowsEnded(2));
    form().SendMemo->SetText("xyz");
    click("SendButton");
    ASSERT_TRUE(rowsEnded(4));

    EXPECT_EQ(cell(0, TimelineModel::DirectionColumn), QStringLiteral("PC → device"));
    EXPECT_EQ(cell(0, TimelineModel::TextColumn), QStringLiteral("<pc_rec:3>"));
    EXPECT_EQ(cell(0, TimelineModel::HexColumn), QStringLiteral("C3"));
    EXPECT_EQ(cell(1, TimelineModel::DirectionColumn), QStringLiteral("device → PC"));
    EXPECT_EQ(cell(1, TimelineModel::TextColumn), QStringLiteral("<AVR_REC:3>"));
    EXPECT_EQ(cell(1, TimelineModel::HexColumn), QStringLiteral("43"));
    // The measured time differs from run to run, so only the words before it are compared.
    EXPECT_TRUE(cell(1, TimelineModel::AnswerColumn).startsWith("answer to pc_rec:3 after "))
        << cell(1, TimelineModel::AnswerColumn).toStdString();
    EXPECT_FALSE(cell(1, TimelineModel::DeltaColumn).isEmpty());
    EXPECT_EQ(cell(2, TimelineModel::TextColumn), QStringLiteral("xyz"));
    EXPECT_EQ(cell(2, TimelineModel::DirectionColumn), QStringLiteral("PC → device"));
    EXPECT_EQ(cell(3, TimelineModel::TextColumn), QStringLiteral("xyz"));
    EXPECT_EQ(cell(3, TimelineModel::DirectionColumn), QStringLiteral("device → PC"));
    EXPECT_TRUE(window().Summary->text().contains("REC: 1 answered, median "))
        << window().Summary->text().toStdString();
    // The receive pane holds what was received and nothing else.
    EXPECT_EQ(form().RecMemo->Text(), "<AVR_REC:3>xyz");

    const std::filesystem::path csvFile = dir().path() / "timeline.csv";
    window().ExportCsv(csvFile);
    // Binary mode keeps the CR of each line end. std::getline cuts at the LF only, which is why
    // the expected lines end in "\r".
    std::ifstream in(csvFile, std::ios::binary);
    std::stringstream csv;
    csv << in.rdbuf();
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) {
        lines.push_back(line);
    }
    // The header and the four rows.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time,delta_ms,direction,hex,text,answer_ms\r");
    EXPECT_TRUE(lines[1].ends_with(",sent,C3,<pc_rec:3>,\r")) << lines[1];
    EXPECT_NE(lines[2].find(",received,43,<AVR_REC:3>,"), std::string::npos) << lines[2];
    // The answer time is the last field, so a row without one would end in a comma and CR.
    EXPECT_FALSE(lines[2].ends_with(",\r")) << "no answer time: " << lines[2];
    EXPECT_TRUE(lines[4].ends_with(",received,78 79 7A,xyz,\r")) << lines[4];

    // With no row selected by the test so far, all four are copied, each ending in a line feed.
    // After selectRow only the second one is. The argument true gives the hex column, false the
    // text and the answer.
    EXPECT_EQ(window().SelectedRowsText(true).count('\n'), 4);
    window().Rows->selectRow(1);
    EXPECT_TRUE(window().SelectedRowsText(false).contains("\tdevice → PC\t<AVR_REC:3>\tanswer to"));
    EXPECT_TRUE(window().SelectedRowsText(true).endsWith("\tdevice → PC\t43\n"));

    // Paused, the conversation goes on without the timeline; Clear empties it.
    window().Pause->setChecked(true);
    form().SendMemo->SetText("uvw");
    click("SendButton");
    // While paused the timeline gains no rows to wait for, so the receive pane tells when the echo
    // has arrived.
    ASSERT_TRUE(ProcessEventsUntil([&] { return form().RecMemo->Text().ends_with("uvw"); }));
    EXPECT_EQ(window().RowCount(), 4);
    window().Clear->click();
    EXPECT_EQ(window().RowCount(), 0);
    window().Pause->setChecked(false);
    form().SendMemo->SetText("rst");
    click("SendButton");
    // Two rows are enough because Clear set the count back to zero. That the first one is "rst"
    // shows that the text sent during the pause was not added later.
    ASSERT_TRUE(rowsEnded(2));
    EXPECT_EQ(cell(0, TimelineModel::TextColumn), QStringLiteral("rst"));

    window().SplitMs->setValue(25);
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Timeline", "SplitMs"), "25");
    window().close();
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Timeline", "Open"), "0");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    // The port is closed before the simulator behind it is stopped, so the device does not vanish
    // from under an open connection.
    form().ComPort().Close();
    sim.terminate();
    sim.waitForFinished();
}

TEST_F(TimelineWindowTest, RowsPastKeepMiBAreDroppedAndCounted) {
    // Written before the window is shown, because the checks below expect it to start with these
    // values.
    StoreSettingValues(settingsFile(), "Timeline",
                       {{"Open", "1"}, {"KeepMiB", "1"}, {"SplitMs", "1000"}});
    showAndActivate();
    ASSERT_TRUE(window().isVisible());  // opened again as the last run left it
    EXPECT_EQ(window().SplitMs->value(), 1000);
    openOnDevice();
    // 2 MiB received in rows of 256 bytes: about twice what 1 MiB keeps.
    const std::string block(64 * 1024, 'z');
    std::size_t shown = 0;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(device->write(block));
        // Waits until each block has arrived before the next is written, so at most 64 KiB are
        // under way at a time.
        ASSERT_TRUE(ProcessEventsUntil([&] {
            shown = form().RecMemo->Text().size();
            return shown >= block.size() * static_cast<std::size_t>(i + 1);
        }));
    }
    // 2 MiB in rows of 256 bytes are 8192 rows, kept and dropped ones together. One less is
    // accepted because the last row may not have ended yet.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return window().Store().Size() + window().Store().Dropped() >= 2 * 4096 - 1; }));
    EXPECT_GT(window().Store().Dropped(), 3000u);
    EXPECT_LE(window().Store().MemoryBytes(), std::size_t{1} << 20);
    EXPECT_TRUE(window().Dropped->isVisible());
    EXPECT_EQ(window().Dropped->text(),
              QStringLiteral("%1 earlier rows dropped").arg(window().Store().Dropped()));
    // The limit applies to the timeline alone: the receive pane still holds all 2097152 bytes.
    EXPECT_EQ(form().RecMemo->Text(), std::string(2 << 20, 'z'));
}

}  // namespace
}  // namespace vexto::test
