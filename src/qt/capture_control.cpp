#include "qt/capture_control.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QWidget>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "qt/error_box.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"

namespace vexto {
namespace {

constexpr const char* kSection = "Capture";

// The path as the system writes it: Qt's own paths take '/' on Windows too.
QString pathText(const std::filesystem::path& file) {
    return QDir::toNativeSeparators(QFileInfo(file).filePath());
}

// The two-argument arg() fills %1 and %2 in one pass, so a file name that itself contains "%2"
// comes through intact.
std::runtime_error captureError(const char* format, const ECaptureFile& error) {
    return std::runtime_error(
        QString::fromUtf8(format)
            .arg(pathText(error.File()), QString::fromStdString(error.Reason()))
            .toStdString());
}

const char* flag(bool on) {
    return on ? "1" : "0";
}

struct SinkChoice {
    CaptureControl::SinkOpener opener;
    CaptureOptions options;
};

// One choice for the whole process, built on first use. Only start() reads it, so changing it
// leaves a running capture alone.
SinkChoice& sinkChoice() {
    static SinkChoice choice;
    return choice;
}

}  // namespace

CaptureControl::CaptureControl(QWidget* window, TextPane& pane, DialogMaker dialog,
                               DialogRunner runDialog, IMainThreadPoster& poster,
                               std::filesystem::path settingsFile)
    : m_window(window),
      m_dialog(std::move(dialog)),
      m_runDialog(std::move(runDialog)),
      m_poster(poster),
      m_settingsFile(std::move(settingsFile)) {
    CaptureAction = new QAction(QStringLiteral("Capture to file\u2026"), window);
    CaptureAction->setObjectName(QStringLiteral("CaptureToFile"));
    CaptureAction->setCheckable(true);
    RawAction = new QAction(QStringLiteral("raw bytes"), window);
    RawAction->setObjectName(QStringLiteral("CaptureRaw"));
    RawAction->setCheckable(true);
    pane.AddContextMenuActions({CaptureAction, RawAction});
    // Only the user's choices are stored, so the handlers hang on triggered, not toggled.
    connect(CaptureAction, &QAction::triggered, this,
            [this](bool checked) { RunGuarded(m_window, [&] { captureTriggered(checked); }); });
    connect(RawAction, &QAction::triggered, this,
            [this](bool checked) { RunGuarded(m_window, [&] { rawTriggered(checked); }); });
}

CaptureControl::~CaptureControl() = default;

void CaptureControl::LoadSettings() {
    const auto read = [this](const char* key) {
        return ReadSettingValue(m_settingsFile, kSection, key).value_or(std::string());
    };
    m_file = read("File");
    // Restored before start(), so the first captured chunk already has the remembered form.
    RawAction->setChecked(read("Raw") == "1");
    if (read("Active") == "1" && !m_file.empty()) {
        start(m_file);
    }
}

void CaptureControl::Received(std::string_view raw, std::string_view decoded) {
    if (m_writer) {
        // The form is looked up for each chunk: switching it during a capture changes what is
        // appended from the next chunk on, in the same file.
        m_writer->Append(RawAction->isChecked() ? raw : decoded);
    }
}

void CaptureControl::Finish() {
    stop();
}

void CaptureControl::captureTriggered(bool checked) {
    if (!checked) {
        try {
            stop();
        } catch (...) {
            StoreSettingValues(m_settingsFile, kSection, {{"Active", "0"}});
            throw;
        }
        StoreSettingValues(m_settingsFile, kSection, {{"Active", "0"}});
        return;
    }
    QFileDialog& dialog = m_dialog();
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing file is appended to, never replaced: there is no overwrite to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!m_file.empty()) {
        const QFileInfo last(pathText(m_file));
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    const std::optional<QString> chosen = m_runDialog(dialog);
    if (!chosen) {
        showCaptureChecked(false);
        return;
    }
    m_file = QFileInfo(*chosen).filesystemAbsoluteFilePath();
    // Stored and shown as the system writes paths, not with the '/' of Qt's dialog.
    m_file.make_preferred();
    start(m_file);
    StoreSettingValues(
        m_settingsFile, kSection,
        {{"File", m_file.string()}, {"Active", "1"}, {"Raw", flag(RawAction->isChecked())}});
}

void CaptureControl::rawTriggered(bool checked) {
    StoreSettingValues(m_settingsFile, kSection, {{"Raw", flag(checked)}});
}

void CaptureControl::SetSinkOpener(SinkOpener opener, CaptureOptions options) {
    // Tested before the move below, after which the opener's state is unspecified.
    const bool replaced = static_cast<bool>(opener);
    sinkChoice() = SinkChoice{std::move(opener), replaced ? options : CaptureOptions{}};
}

void CaptureControl::start(const std::filesystem::path& file) {
    // Closes a capture still running; if that close fails, the error leaves here and the new file
    // is not opened.
    stop();
    try {
        const SinkChoice& choice = sinkChoice();
        auto onFailure = [this](const ECaptureFile& error) { failed(error); };
        // If construction throws, the assignment does not happen and m_writer stays null from the
        // stop() above.
        m_writer = choice.opener
                       ? std::make_unique<CaptureWriter>(file, choice.opener(file), m_poster,
                                                         onFailure, choice.options)
                       : std::make_unique<CaptureWriter>(file, m_poster, onFailure);
    } catch (const ECaptureFile& error) {
        showCaptureChecked(false);
        throw captureError("Capture to file %1 cannot start: %2", error);
    }
    showCaptureChecked(true);
    emit Started();
}

void CaptureControl::stop() {
    showCaptureChecked(false);
    // Taken out of the member first, so that capture counts as off even if Close() throws, and a
    // second stop() does nothing.
    std::unique_ptr<CaptureWriter> writer = std::move(m_writer);
    if (!writer) {
        return;
    }
    try {
        writer->Close();
    } catch (const ECaptureFile& error) {
        throw captureError("Capture to file %1 stopped: %2", error);
    }
}

void CaptureControl::failed(const ECaptureFile& error) {
    // Reception and the pane go on; only the file is given up.
    m_writer.reset();
    showCaptureChecked(false);
    // By now m_writer is null, so Received ignores any chunk that arrives while the box is up.
    ShowErrorBox(m_window, captureError("Capture to file %1 stopped: %2", error));
    // Capture is off now, and so it is remembered: the next run does not fail the same way.
    try {
        StoreSettingValues(m_settingsFile, kSection, {{"Active", "0"}});
    } catch (const std::exception&) {
        // A settings file that cannot be written now fails again at close, where that is shown.
    }
}

void CaptureControl::showCaptureChecked(bool checked) {
    // Holds back the action's signals until the end of this scope, so the mark can follow the
    // state without emitting toggled.
    const QSignalBlocker quiet(CaptureAction);
    CaptureAction->setChecked(checked);
}

std::size_t DropOldestToFit(TextPane& pane, std::size_t incoming, std::size_t capacity) {
    const std::size_t fits = std::min(incoming, capacity);
    if (pane.HeldBytes() + fits <= capacity) {
        return fits;
    }
    constexpr std::size_t kBlock = std::size_t{64} << 10;
    const std::size_t needed = pane.HeldBytes() + fits - capacity;
    // A pane kept full by a steady stream then drops rarely.
    const std::size_t step = std::max(needed, capacity / 8);
    pane.DropFront(pane.PositionAfterHeld((step + kBlock - 1) / kBlock * kBlock));
    return fits;
}

}  // namespace vexto
