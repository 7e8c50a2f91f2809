// The window's side of capturing received bytes to a file: the two menu choices, their file
// dialog, the remembered choice in the settings file, and the error box of a failed capture.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "capture/capture_file.h"

class QAction;
class QFileDialog;
class QWidget;

namespace vexto {

class IMainThreadPoster;
class TextPane;

/// Captures every received chunk to a file while the user has "Capture to file…" checked: its
/// decoded text, exactly what the receive pane gets, or with "raw bytes" checked the bytes as
/// they came off the line. The choice is kept in the settings file's section "Capture" (File,
/// Active, Raw), written whenever the user changes it.
class CaptureControl : public QObject {
    Q_OBJECT

public:
    using DialogRunner = std::function<std::optional<QString>(QFileDialog&)>;
    /// Gives the dialog, made when first asked for.
    using DialogMaker = std::function<QFileDialog&()>;

    /// Adds the two choices to the pane's context menu. The dialog asks for the file; the
    /// runner shows it (tests answer it).
    CaptureControl(QWidget* window, TextPane& pane, DialogMaker dialog, DialogRunner runDialog,
                   IMainThreadPoster& poster, std::filesystem::path settingsFile);
    ~CaptureControl() override;

    /// Where the captures started from now on write, and with what options: tests put a disk
    /// that stops taking data here. An empty opener restores the file and the usual options.
    using SinkOpener = std::function<std::unique_ptr<CaptureSink>(const std::filesystem::path&)>;
    static void SetSinkOpener(SinkOpener opener, CaptureOptions options = {});

    /// Takes the remembered choice; with Active=1 capturing starts at once. Raises the reason
    /// when the remembered file cannot be opened (capture then stays off).
    void LoadSettings();
    /// False from the moment the writer fails, before its failure is shown: the pane must not
    /// drop text for a file that no longer takes it.
    bool Capturing() const { return m_writer != nullptr && !m_writer->Failed(); }
    /// One received chunk as read from the line and as decoded for the pane.
    void Received(std::string_view raw, std::string_view decoded);
    /// Ends the capture as the window closes, writing everything through; raises a failure
    /// that has not been shown yet.
    void Finish();

    QAction* CaptureAction = nullptr;  // "Capture to file…"
    QAction* RawAction = nullptr;      // "raw bytes"

signals:
    /// A capture has begun (chosen by the user or remembered from the last run).
    void Started();

private:
    void captureTriggered(bool checked);
    void rawTriggered(bool checked);
    void start(const std::filesystem::path& file);
    void stop();
    void failed(const ECaptureFile& error);
    void showCaptureChecked(bool checked);

    QWidget* m_window;
    DialogMaker m_dialog;
    DialogRunner m_runDialog;
    IMainThreadPoster& m_poster;
    std::filesystem::path m_settingsFile;
    std::filesystem::path m_file;  // the last file chosen, offered again
    std::unique_ptr<CaptureWriter> m_writer;
};

/// Makes room at the end of a receive pane for `incoming` received bytes by dropping its oldest
/// text when it would hold more than `capacity` bytes, and returns how many of them fit: all, or
/// the last `capacity` of a text longer than the pane. It drops whole 64 KiB blocks, at least an
/// eighth of the capacity at a time, as dropping from the front costs time in the whole text.
std::size_t DropOldestToFit(TextPane& pane, std::size_t incoming, std::size_t capacity);

}  // namespace vexto
