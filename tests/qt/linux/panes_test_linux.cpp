// The panes' cases that stand on Linux's own means: a named pipe, the process's memory counters
// in /proc, a full disk made with a file size limit, and the XDG state folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "qt/panes_fixture.h"
#include "qt/startup.h"
#include "support/file_size_limit.h"

namespace vexto::test {
namespace {

TEST_F(PanesTest, LoadTakesOnlyRegularFilesOfAPaneableSize) {
    showAndActivate();
    sendMemo()->SetText("kept");
    // A pipe would block the read for ever; a folder is no text.
    const auto fifo = dir() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    answerFileDialog(fifo);
    click("LoadButton");
    answerFileDialog(dir().path());
    click("LoadButton");
    // A file larger than the pane can hold is refused before it is read.
    const auto huge = dir() / "huge.txt";
    WriteFileBytes(huge, "");
    std::filesystem::resize_file(huge, TextPane::kMaxBytes + 1);
    answerFileDialog(huge);
    click("LoadButton");
    EXPECT_EQ(errors,
              (QStringList{
                  QString("Datei %1 kann nicht geöffnet werden.").arg(ShownPath(fifo)),
                  QString("Datei %1 kann nicht geöffnet werden.").arg(ShownPath(dir().path())),
                  "Text überschreitet Memo-Kapazität.",
              }));
    EXPECT_EQ(sendMemo()->Text(), "kept");
}

long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix)) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

TEST_F(PanesTest, AFileThatWouldOutgrowThePaneIsRefusedBeforeItsTextIsBuilt) {
    showAndActivate();
    sendMemo()->SetText("kept");
    // 24 MiB of bare LFs would become 48 MiB of text; this pane takes 32.
    sendMemo()->SetCapacity(32u << 20);
    const auto file = dir() / "lines.txt";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1u << 20, '\n');
        for (int i = 0; i < 24; ++i) {
            out << block;
        }
    }
    // The dialog is made at its first use; made here, it is not counted as the file's cost.
    answerFileDialog({});
    click("LoadButton");
    // The peak is counted from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    answerFileDialog(file);
    click("LoadButton");
    const long peakKb = statusKb("VmHWM") - before;
    EXPECT_EQ(errors, QStringList{"Text überschreitet Memo-Kapazität."});
    EXPECT_EQ(sendMemo()->Text(), "kept");
    // Holding the file alone would take 24 MiB, its converted text 48 more.
    EXPECT_LT(peakKb, 4 * 1024);
}

TEST_F(PanesTest, AFailedSaveLeavesTheOldFileAsItWas) {
    showAndActivate();
    const auto target = dir() / "log.txt";
    WriteFileBytes(target, "the old log");
    recMemo()->SetText(std::string(256 * 1024, 'n'));

    answerFileDialog(target);
    {
        // A full disk, as far as this process can tell: writes past 64 KB fail.
        const FileSizeLimit full(64 * 1024);
        click("SaveButton");
    }

    EXPECT_EQ(errors, QStringList{"Stream-Write-Fehler."});
    EXPECT_EQ(ReadFileBytes(target), "the old log");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir().path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Qt's file dialog writes its folder history (QtProject.conf) when it goes; a run that used no
// dialog leaves no such file behind.
TEST_F(PanesTest, QtsDialogStateIsWrittenOnlyWhenADialogWasUsed) {
    TempDir state;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path().string()));
    KeepQtStateOutOfConfig();
    const std::filesystem::path conf = state.path() / "vextoemu/QtProject.conf";
    showAndActivate();
    destroyForm();
    EXPECT_FALSE(std::filesystem::exists(conf));

    createForm();
    showAndActivate();
    answerFileDialog({});
    click("LoadButton");
    destroyForm();
    EXPECT_TRUE(std::filesystem::exists(conf));
    qputenv("XDG_STATE_HOME", before);
    KeepQtStateOutOfConfig();
}

}  // namespace
}  // namespace vexto::test
