// The panes' cases whose Linux means this system has no twin of, and the load's refusals that
// need none of them.
#include <gtest/gtest.h>

#include "qt/panes_fixture.h"

namespace vexto::test {
namespace {

// A named pipe is no file a dialog offers here; the folder and the oversized file are refused
// as on Linux.
TEST_F(PanesTest, LoadTakesOnlyRegularFilesOfAPaneableSize) {
    showAndActivate();
    sendMemo()->SetText("kept");
    answerFileDialog(dir().path());
    click("LoadButton");
    const auto huge = dir() / "huge.txt";
    WriteFileBytes(huge, "");
    std::filesystem::resize_file(huge, TextPane::kMaxBytes + 1);
    answerFileDialog(huge);
    click("LoadButton");
    EXPECT_EQ(errors,
              (QStringList{
                  QString("Datei %1 kann nicht geöffnet werden.").arg(ShownPath(dir().path())),
                  "Text überschreitet Memo-Kapazität.",
              }));
    EXPECT_EQ(sendMemo()->Text(), "kept");
}

TEST_F(PanesTest, AFileThatWouldOutgrowThePaneIsRefusedBeforeItsTextIsBuilt) {
    GTEST_SKIP() << "not checked here: the peak of the process's memory is read from "
                    "/proc/self/status";
}

TEST_F(PanesTest, AFailedSaveLeavesTheOldFileAsItWas) {
    GTEST_SKIP() << "not checked here: a full disk is made with a file size limit (setrlimit)";
}

TEST_F(PanesTest, QtsDialogStateIsWrittenOnlyWhenADialogWasUsed) {
    GTEST_SKIP() << "not checked here: Qt keeps its dialog state in the registry on Windows, "
                    "not in a file of the XDG state folder";
}

}  // namespace
}  // namespace vexto::test
