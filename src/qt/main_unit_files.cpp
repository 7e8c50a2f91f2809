// The panes' text files: Load into the send pane, Save of the receive pane, and the file
// dialogs, made when first used.
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "qt/file_io.h"
#include "qt/main_unit.h"
#include "qt/main_unit_internal.h"
#include "qt/text_pane.h"

namespace vexto {

namespace {

TMainForm::FileDialogRunner& fileDialogRunner() {
    static TMainForm::FileDialogRunner runner;
    return runner;
}

QFileDialog* makeFileDialog(QWidget* parent, const char* name, const char* title) {
    auto* dialog = new QFileDialog(parent, QString::fromLatin1(title));
    dialog->setObjectName(QString::fromLatin1(name));
    // "Alle" means every file; Qt reads "*.*" as names with a dot only.
    dialog->setNameFilters({QStringLiteral("Text (*.txt)"), QStringLiteral("Alle (*)")});
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->selectNameFilter(QStringLiteral("Text (*.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    // Qt's own dialog on every desktop, so it behaves the same everywhere and
    // stays inside our event loop (received text keeps arriving behind it).
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setSizeGripEnabled(true);
    return dialog;
}

// Offers the file last chosen in a dialog again, in its folder.
void offerLastChoice(QFileDialog& dialog, const QString& lastFile) {
    if (lastFile.isEmpty()) {
        return;
    }
    const QFileInfo info(lastFile);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
}

}  // namespace

std::optional<QString> main_unit_detail::runFileDialog(QFileDialog& dialog) {
    if (fileDialogRunner()) {
        return fileDialogRunner()(dialog);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

using main_unit_detail::runFileDialog;

void TMainForm::SetFileDialogRunner(FileDialogRunner runner) {
    fileDialogRunner() = std::move(runner);
}

QFileDialog& TMainForm::openDialog() {
    if (!OpenDialog) {
        OpenDialog = makeFileDialog(this, "OpenDialog", "Import Send Text");
        OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog->setFileMode(QFileDialog::ExistingFile);
    }
    return *OpenDialog;
}

QFileDialog& TMainForm::saveDialog() {
    if (!SaveDialog) {
        SaveDialog = makeFileDialog(this, "SaveDialog", "Export Recieve Text");
        SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog->setFileMode(QFileDialog::AnyFile);
    }
    return *SaveDialog;
}

QFileDialog& TMainForm::captureDialog() {
    if (!CaptureDialog) {
        CaptureDialog = makeFileDialog(this, "CaptureDialog", "Capture to file");
    }
    return *CaptureDialog;
}

void TMainForm::LoadButtonClick() {
    offerLastChoice(openDialog(), m_lastLoadedFile);
    const std::optional<QString> path = runFileDialog(openDialog());
    if (!path) {
        return;
    }
    m_lastLoadedFile = *path;
    SendMemo->SetText(ReadTextFile(*path, SendMemo->Capacity()));
}

void TMainForm::SaveButtonClick() {
    offerLastChoice(saveDialog(), m_lastSavedFile);
    const std::optional<QString> path = runFileDialog(saveDialog());
    if (!path) {
        return;
    }
    m_lastSavedFile = *path;
    // The text goes out piece by piece: a copy of a full pane would double its memory.
    const std::size_t size = RecMemo->Size();
    std::size_t at = 0;
    WriteTextFile(*path, [&](char* buffer, std::size_t capacity) {
        const std::string piece = RecMemo->Slice(at, std::min(capacity, size - at));
        std::copy(piece.begin(), piece.end(), buffer);
        at += piece.size();
        return piece.size();
    });
}

}  // namespace vexto
