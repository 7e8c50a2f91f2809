// The send and receive panes worked through the window, with the platform's device end as the
// device.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <fstream>
#include <thread>

#include "qt/panes_fixture.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"

namespace vexto::test {
namespace {

// Each case writes raw bytes at the device end and waits for the pane to show them decoded. A byte
// such as 0x48 becomes the tag <AVR_REC:8> and 0x69 becomes <AVR_SEND9>, while 0x70, 0x50 and the
// zero byte come through as they are.
TEST_F(PanesTest, ReceivedBytesAppearDecoded) {
    showAndActivate();
    openOnDevice();
    // The last case passes explicit lengths because a zero byte would otherwise end the literal.
    // Its 4 sent bytes show as 10: the zero byte, the 7 characters of <END15>, then CR and LF.
    const struct {
        std::string sent;
        std::string shown;
    } cases[] = {
        {"\x48\x70", "<AVR_REC:8>p"},
        {"\x50\x51", "PQ"},
        {"hi", "<AVR_SEND8><AVR_SEND9>"},
        {std::string("\x00\xFF\x0D\x0A", 4), std::string("\x00<END15>\x0D\x0A", 10)},
    };
    // The wait compares the whole pane, so text left from the previous case would keep it from
    // ever matching; hence the Clear first.
    for (const auto& c : cases) {
        click("ClearButton");
        ASSERT_TRUE(device->write(c.sent));
        EXPECT_TRUE(receivedTextBecomes(c.shown)) << recMemo()->Text();
    }
}

TEST_F(PanesTest, ChunksAppendInOrderWithNothingBetween) {
    showAndActivate();
    openOnDevice();
    std::string sent;
    std::string expected;
    for (int chunk = 0; chunk < 50; ++chunk) {
        // The middle byte runs from 0x40 to 0x4F, so the tag's number follows chunk % 16: chunk 17
        // sends Z, 0x41, 0x80 and expects Z<AVR_REC:1> followed by 0x80.
        const std::string bytes = "Z" + std::string(1, char(0x40 + chunk % 16)) + "\x80";
        sent += bytes;
        ASSERT_TRUE(device->write(bytes));
        expected += "Z<AVR_REC:" + std::to_string(chunk % 16) + ">\x80";
        // Events run only after chunks 0, 7, 14 and so on, so several chunks can be waiting
        // together; the text must be the same however they are grouped.
        if (chunk % 7 == 0)
            QApplication::processEvents();
    }
    EXPECT_TRUE(receivedTextBecomes(expected)) << recMemo()->Text().size();
}

// Only a CR LF pair counts as a line break here. Sending drops the pairs and passes every other
// byte on, zero bytes included.
TEST_F(PanesTest, SendWritesEachLineWithoutItsBreak) {
    showAndActivate();
    openOnDevice();
    const struct {
        std::string pane;
        std::string onTheLine;
    } cases[] = {
        {"AB\r\nCD", "ABCD"},
        {"A\rB\nC", "A\rB\nC"},  // lone CR and LF are characters of their line
        {"\r\n\r\nX\r\n", "X"},  // empty lines write nothing
        {std::string("\x00\x90\xFF", 3), std::string("\x00\x90\xFF", 3)},
    };
    for (const auto& c : cases) {
        sendMemo()->SetText(c.pane);
        click("SendButton");
        // Reading exactly the expected bytes and then finding the line drained shows both that
        // nothing is missing and that no break or extra byte followed.
        EXPECT_EQ(device->read(c.onTheLine.size()), c.onTheLine);
        EXPECT_EQ(device->drain(), "");
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// The first send runs with HoldSend as the window starts it, which keeps the text; unchecking it
// makes the second send clear the pane. Both sends are read together as ABAB.
TEST_F(PanesTest, HoldSendDecidesWhetherTheTextStays) {
    showAndActivate();
    openOnDevice();
    sendMemo()->SetText("AB");
    click("SendButton");
    EXPECT_EQ(sendMemo()->Text(), "AB");
    find<QCheckBox>("HoldSend")->setChecked(false);
    click("SendButton");
    EXPECT_EQ(device->read(4), "ABAB");
    // Cleared once the send has gone out whole.
    EXPECT_TRUE(ProcessEventsUntil([&] { return sendMemo()->Text().empty(); }));
}

TEST_F(PanesTest, SendOpensAClosedPortFirst) {
    showAndActivate();
    // The port is only named here, not opened, so the connection checked below can come only from
    // pressing Send.
    form().ComPort().SetPort(device->portName());
    sendMemo()->SetText("AB");
    click("SendButton");
    EXPECT_TRUE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    EXPECT_EQ(device->read(2), "AB");
}

TEST_F(PanesTest, SendOnAMissingPortShowsTheErrorAndKeepsTheText) {
    showAndActivate();
    form().ComPort().SetPort("ttyVextoNoSuchPort");
    sendMemo()->SetText("AB");
    // With HoldSend off a successful send would clear the pane, so text that is still there shows
    // that the failed open kept it.
    find<QCheckBox>("HoldSend")->setChecked(false);
    click("SendButton");
    EXPECT_EQ(errors, QStringList{"Unable to open com port (win error code: 2)\n"
                                  "ttyVextoNoSuchPort: no such device. Choose the port of "
                                  "your adapter (Settings or the port list)."});
    EXPECT_EQ(sendMemo()->Text(), "AB");
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
}

TEST_F(PanesTest, ADeviceThatStopsReadingMakesSendFailWithOneBox) {
    showAndActivate();
    openOnDevice();
    TComTimeouts quick;
    // With a multiplier of 0 the size of the text adds nothing to the time allowed, so even a
    // megabyte has only the constant 200 to go out. This keeps the test short.
    quick.WriteTotalMultiplier = 0;
    quick.WriteTotalConstant = 200;
    form().ComPort().SetTimeouts(quick);
    find<QCheckBox>("HoldSend")->setChecked(false);
    // 1 << 20 is 1,048,576 bytes, the total that the error text is checked for further down.
    const std::string flood(1 << 20, 'x');  // far more than the line holds; nobody reads it
    sendMemo()->SetText(flood);
    click("SendButton");
    // The failure comes after the hand-over, and the pane keeps the text to be sent again.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.isEmpty(); }));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing a megabyte of text
    // twice; the number of bytes left is enough to tell what happened.
    EXPECT_TRUE(sendMemo()->Text() == flood) << sendMemo()->Size() << " bytes left in the pane";
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("WriteFile function failed (win error code: "))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(" of 1,048,576 bytes were sent")) << errors[0].toStdString();
}

TEST_F(PanesTest, SaveWritesTheReceivedTextByteForByte) {
    showAndActivate();
    openOnDevice();
    ASSERT_TRUE(device->write("\x48\x0A\x80"));
    // Saving must wait until the whole text is in the pane, or the file could hold just a part of
    // it.
    ASSERT_TRUE(receivedTextBecomes("<AVR_REC:8>\x0A\x80"));
    answerFileDialog(dir() / "log.txt");
    click("SaveButton");
    // The file holds the decoded text, tag included, and not the raw bytes from the line. The lone
    // LF must not grow a CR, nor 0x80 be re-encoded.
    EXPECT_EQ(ReadFileBytes(dir() / "log.txt"), "<AVR_REC:8>\x0A\x80");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// The file holds each of the 256 byte values once. In the pane it grows to 258 bytes, since two
// lone breaks become pairs, and on the line it shrinks to 254, since both pairs are dropped.
TEST_F(PanesTest, EveryByteLoadsAndSendsBackUnchangedButForItsLineBreaks) {
    showAndActivate();
    openOnDevice();
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    WriteFileBytes(dir() / "all.bin", all);
    answerFileDialog(dir() / "all.bin");
    click("LoadButton");
    // The lone LF (0x0A) and the lone CR (0x0D) became CR LF pairs, the zero byte stayed.
    std::string expectedPane = all;
    // The higher offset goes first: replacing the LF at 0x0A first would push the CR from 0x0D to
    // 0x0E, and this line would then hit the wrong byte.
    expectedPane.replace(0x0D, 1, "\r\n");
    expectedPane.replace(0x0A, 1, "\r\n");
    EXPECT_EQ(sendMemo()->Text(), expectedPane);

    click("SendButton");
    std::string expectedLine = all;
    // Again from the back: erasing 0x0A first would move the CR down to 0x0C.
    expectedLine.erase(0x0D, 1);
    expectedLine.erase(0x0A, 1);
    EXPECT_EQ(device->read(expectedLine.size()), expectedLine);
}

TEST_F(PanesTest, ASavedFileLoadsAndSendsWithoutItsLineBreaks) {
    showAndActivate();
    openOnDevice();
    // One break of each kind: a pair, a lone LF and a lone CR at the very end. Loading makes all
    // three pairs, so sending leaves the 11 letters.
    WriteFileBytes(dir() / "text.txt", "one\r\ntwo\nthree\r");
    answerFileDialog(dir() / "text.txt");
    click("LoadButton");
    EXPECT_EQ(sendMemo()->Text(), "one\r\ntwo\r\nthree\r\n");
    click("SendButton");
    EXPECT_EQ(device->read(11), "onetwothree");
}

// The first sentence is also the whole message when a loaded file is too large for the send pane;
// the rest is added only for reception.
constexpr const char* kPaneFullBox =
    "Text überschreitet Memo-Kapazität. Reception is paused and goes on when there is room "
    "again: Save the received text, then Clear.";

// Runs the event loop for a while, for checks that nothing more happens.
void keepRunningFor(int ms) {
    // The condition never holds, so the events run for the full time given; the result says
    // nothing and is dropped.
    ProcessEventsUntil([] { return false; }, ms);
}

// Runs rounds of fill, pause, save and clear until the saved parts and the pane together have the
// length of the whole decoded text. With 49,152 bytes of room and 143,360 sent, the pane fills
// twice and the remaining 45,056 bytes fit.
TEST_F(PanesTest, AFullReceivePanePausesReceptionUntilSaveAndClearMakeRoom) {
    showAndActivate();
    recMemo()->SetCapacity(48 * 1024);
    openOnDevice();
    // Every byte value, over and over, until the received bytes fill the pane about three
    // times: the pane holds one byte for each, however long its tag.
    std::string sent;
    for (int i = 0; sent.size() < 140 * 1024; ++i) {
        sent += static_cast<char>(i % 256);
    }
    // The decoder gives the expected text in one go, so the parts must join up to it even where a
    // filling ended between two tags.
    const std::string expected = DecodeSignalText(sent);
    bool written = false;
    // Far more than the line holds: the writer waits while reception is paused.
    std::thread writer([&] { written = device->write(sent, std::chrono::seconds(60)); });

    std::string saved;
    int fillings = 0;
    // Both sides count decoded text, which is longer than the bytes sent; comparing with
    // sent.size() would stop too early.
    const auto allArrived = [&] { return saved.size() + recMemo()->Size() == expected.size(); };
    while (!allArrived()) {
        ASSERT_TRUE(
            ProcessEventsUntil([&] { return errors.size() > fillings || allArrived(); }, 30000))
            << "stuck after " << saved.size() + recMemo()->Size() << " bytes";
        // The last part arrives without filling the pane, so no further box comes and the loop
        // ends here.
        if (allArrived()) {
            break;
        }
        // Kept in step with the number of boxes, so the next wait needs a new one and cannot be
        // met by a box already handled.
        ++fillings;
        SCOPED_TRACE(fillings);
        // HeldBytes counts received bytes while Size counts the shown text; the limit applies to
        // the first, and the pane is filled right up to it.
        EXPECT_EQ(recMemo()->HeldBytes(), recMemo()->Capacity());
        EXPECT_TRUE(form().ComPort().ReceivePaused());
        // While the pane stays full, nothing more comes and no second box.
        keepRunningFor(200);
        EXPECT_EQ(recMemo()->HeldBytes(), recMemo()->Capacity());
        EXPECT_EQ(errors.size(), fillings);

        const auto part = dir() / ("part" + std::to_string(fillings) + ".txt");
        answerFileDialog(part);
        click("SaveButton");
        // The part is added to the saved text before Clear empties the pane, since Clear is what
        // lets the next bytes in.
        saved += ReadFileBytes(part);
        click("ClearButton");
    }
    // Joining comes before the check of written, because the writer thread sets it as its last
    // act.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_GE(fillings, 2);
    EXPECT_EQ(errors, QStringList(fillings, kPaneFullBox));
    EXPECT_FALSE(form().ComPort().ReceivePaused());
    EXPECT_TRUE(saved + recMemo()->Text() == expected)
        << "saved " << saved.size() << " + shown " << recMemo()->Size() << " of " << expected.size()
        << " bytes, not the received text";
}

TEST_F(PanesTest, ThePaneFullBoxLeavesTheWindowUsableAndDeletingTextResumes) {
    // Without the hook the real message box appears, whose place and modality are what this test
    // looks at.
    SetErrorBoxHook(nullptr);
    showAndActivate();
    recMemo()->SetCapacity(1000);
    openOnDevice();
    // Of these 1,500 bytes the pane takes 1,000 and 500 are held back. P is shown undecoded, so
    // characters and bytes count alike.
    ASSERT_TRUE(device->write(std::string(1500, 'P')));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        box = form().findChild<QMessageBox*>();
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->text(), kPaneFullBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (const char* name : {"SaveButton", "ClearButton"}) {
        auto* button = find<QWidget>(name);
        // Both rectangles are in screen coordinates, and the box is measured with its frame, so a
        // title bar over a button counts as covering it.
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_FALSE(box->frameGeometry().intersects(onScreen)) << name << " is covered";
    }

    // Deleting text makes room as Clear does: what was held back goes in, and reception
    // resumes, with nothing lost.
    recMemo()->setSelection(0, 600);
    recMemo()->deleteSelection();
    EXPECT_TRUE(ProcessEventsUntil([&] {
        return recMemo()->Text() == std::string(900, 'P') && !form().ComPort().ReceivePaused();
    }));
    // The pane filled again while the first box is still open: it stays the only one.
    device->write(std::string(200, 'P'));
    EXPECT_TRUE(ProcessEventsUntil([&] { return form().ComPort().ReceivePaused(); }));
    keepRunningFor(100);
    EXPECT_EQ(form().findChildren<QMessageBox*>().size(), 1);
    box->close();
}

TEST_F(PanesTest, ClearEmptiesOnlyTheReceivePane) {
    showAndActivate();
    recMemo()->SetText("received");
    sendMemo()->SetText("to send");
    click("ClearButton");
    EXPECT_EQ(recMemo()->Text(), "");
    EXPECT_EQ(sendMemo()->Text(), "to send");
}

TEST_F(PanesTest, FileErrorsNameTheFullPathAndChangeNothing) {
    showAndActivate();
    sendMemo()->SetText("kept");
    const auto missing = dir() / "missing.txt";
    answerFileDialog(missing);
    click("LoadButton");
    // The parent folder does not exist, so the file cannot be created there.
    const auto noFolder = dir() / "no-folder" / "log.txt";
    answerFileDialog(noFolder);
    click("SaveButton");
    EXPECT_EQ(errors, (QStringList{
                          QString("Datei %1 kann nicht geöffnet werden.").arg(ShownPath(missing)),
                          QString("Datei %1 kann nicht erstellt werden.").arg(ShownPath(noFolder)),
                      }));
    EXPECT_EQ(sendMemo()->Text(), "kept");
}

TEST_F(PanesTest, LoadMeasuresTheTextWithItsLineBreaksAgainstThePane) {
    showAndActivate();
    // The CR is the last byte of the first 64 KiB and the LF the first byte of the next. The pair
    // must still count as 2 bytes, 65,538 in all; taken as two lone breaks it would need 65,540.
    const std::string straddling = std::string(64 * 1024 - 1, 'x') + "\r\ny";
    const struct {
        const char* what;
        std::string file;
        std::size_t capacity;
        bool fits;
    } cases[] = {
        {"lone LFs that just fit", "\n\n\n", 6, true},
        {"lone LFs one byte too many", "\n\n\n", 5, false},
        {"lone CRs one byte too many", "a\rb\r", 5, false},
        {"pairs stay pairs", "a\r\nb\r\n", 6, true},
        {"a pair split between two blocks of the reading", straddling, straddling.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        // The room left by the previous case is lifted before the text is set, and the case's own
        // limit comes last.
        sendMemo()->SetCapacity(TextPane::kMaxBytes);
        sendMemo()->SetText("kept");
        sendMemo()->SetCapacity(c.capacity);
        WriteFileBytes(dir() / "case.txt", c.file);
        answerFileDialog(dir() / "case.txt");
        click("LoadButton");
        if (c.fits) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
            // A file that fits fills the pane exactly, so the old text was replaced and took no
            // room from the new.
            EXPECT_EQ(sendMemo()->Size(), c.capacity);
        } else {
            EXPECT_EQ(errors, QStringList{"Text überschreitet Memo-Kapazität."});
            EXPECT_EQ(sendMemo()->Text(), "kept");
        }
    }
}

TEST_F(PanesTest, CancellingEitherDialogDoesNothing) {
    showAndActivate();
    sendMemo()->SetText("kept");
    answerFileDialog({});
    click("LoadButton");
    click("SaveButton");
    EXPECT_EQ(sendMemo()->Text(), "kept");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PanesTest, BytesKeepArrivingWhileAFileDialogIsOpen) {
    showAndActivate();
    openOnDevice();
    bool arrived = false;
    // The runner takes the dialog's place, so the byte is written and shown while the click on
    // Load has not yet returned.
    TMainForm::SetFileDialogRunner([&](QFileDialog&) -> std::optional<QString> {
        device->write("\x41");
        arrived = receivedTextBecomes("<AVR_REC:1>");
        return std::nullopt;
    });
    click("LoadButton");
    EXPECT_TRUE(arrived);
}

TEST_F(PanesTest, TheDialogsOfferTheirTitlesFiltersAndLastChoice) {
    showAndActivate();
    // Each dialog is made when first used.
    EXPECT_EQ(form().OpenDialog, nullptr);
    EXPECT_EQ(form().SaveDialog, nullptr);
    // Cancelling is enough to have both dialogs made, and they stay afterwards to be examined.
    answerFileDialog({});
    click("LoadButton");
    click("SaveButton");
    auto* open = form().OpenDialog;
    auto* save = form().SaveDialog;
    ASSERT_NE(open, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(open->windowTitle(), "Import Send Text");
    EXPECT_EQ(save->windowTitle(), "Export Recieve Text");
    for (QFileDialog* dialog : {open, save}) {
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Text (*.txt)", "Alle (*)"}));
        EXPECT_TRUE(dialog->testOption(QFileDialog::HideNameFilterDetails));
        EXPECT_EQ(dialog->selectedNameFilter(), "Text");  // shown without its pattern
        EXPECT_EQ(dialog->defaultSuffix(), "txt");
    }
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));

    WriteFileBytes(dir() / "first.txt", "x");
    answerFileDialog(dir() / "first.txt");
    click("LoadButton");
    QString offered;
    // This runner notes the folder the dialog would start in and then cancels; it must be the
    // folder of the file loaded just before.
    TMainForm::SetFileDialogRunner([&](QFileDialog& dialog) -> std::optional<QString> {
        offered = dialog.directory().absolutePath();
        return std::nullopt;
    });
    click("LoadButton");
    // Qt writes a folder with '/' on every system.
    EXPECT_EQ(QDir::toNativeSeparators(offered).toStdString(), dir().path().string());
}

}  // namespace
}  // namespace vexto::test
