#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_list.h"
#include "qt/deferred_error_box.h"
#include "qt/qt_main_thread_poster.h"
#include "serial/com_port.h"
#include "signal/signal_codes.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimer;

namespace vexto {

class TComComboBox;
class TComLed;
class TComRadioGroup;
class TextPane;
class PortOpening;
class PortReopener;
class CaptureControl;
class PaneGrowth;
class SendBar;
class SequencesWindow;
class TimelineWindow;

/// Where the window finds the machine's ports and keeps its settings file.
struct MainFormOptions {
    /// Where every setting is stored, and read from once it exists.
    std::filesystem::path settingsFile;
    /// Where the port's settings are read from while `settingsFile` does not exist yet (on
    /// Windows, the file in the Windows folder that earlier versions kept); empty for the same.
    std::filesystem::path settingsToLoad;
    PortLister portLister;
    /// Where the setup dialog finds by-id links and the port controls their adapters' names.
    PortCatalog portCatalog;
    /// The options of a normal run: the user's settings file and the real sysfs.
    static MainFormOptions ForThisMachine();
};

/// The program's one window: the two text panes, the port controls and the
/// bit pattern panel, wired to the one port connection.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    /// Builds every control, reads the port list and binds the port controls.
    /// Raises the port list's error when it cannot be read.
    explicit TMainForm(MainFormOptions options, QWidget* parent = nullptr);
    ~TMainForm() override;

    /// The most received bytes one ComPortRxChar takes; the connection reports the rest again.
    static constexpr int kReceiveSlice = 256 * 1024;

    TComPort& ComPort() { return *m_comPort; }
    bool SettingsLoaded() const { return m_settingsLoaded; }

    /// The file dialogs run through this; tests answer them without a user.
    /// It returns the chosen file, or nothing when the dialog was cancelled.
    using FileDialogRunner = std::function<std::optional<QString>(QFileDialog&)>;
    static void SetFileDialogRunner(FileDialogRunner runner);
    /// The question asked when the window is closed during a send runs through this; tests
    /// answer it without a user. It returns whether the user agreed.
    using QuestionRunner = std::function<bool(QWidget* parent, const QString& question)>;
    static void SetQuestionRunner(QuestionRunner runner);

    /// The bar at the lower edge of the send pane that shows a running send.
    SendBar& SendProgressBar() { return *m_sendBar; }
    /// Stops what is being sent (Stop on the bar, Escape in the send pane).
    void StopSending();
    /// The tool window "Sequences…" (made at start, shown from the send pane's context menu).
    SequencesWindow& Sequences() { return *m_sequences; }
    /// The tool window "Timeline…" (made at start, shown from the receive pane's context menu).
    TimelineWindow& Timeline() { return *m_timeline; }
    /// Sends bytes as Send does (opening the port first), through the send queue.
    void SendPrepared(std::string bytes, SendDone done);

    // The reactions of the window, named after their control and event.
    void FormActivate();
    void FormClose();
    void Button_OpenClick();
    void Button_SettingsClick();
    void ComPortOpen();
    void ComPortClose();
    void ComPortRxChar(int Count);
    void SendButtonClick();
    void LoadButtonClick();
    void SaveButtonClick();
    void ClearButtonClick();
    void Button_SendBitsClick();
    void CopyButtonClick();
    void pc_recClick();
    void pc_sendClick();
    void pc_ackClick();
    void pc_eparClick();
    void pc_eackClick();
    void pc_endClick();

    /// The byte whose bit i is set exactly when box Bit<i> is checked.
    std::uint8_t GetBitPattern() const;
    /// Checks or clears Bit7 .. Bit0 from b7 .. b0.
    void SetBitPattern(bool b7, bool b6, bool b5, bool b4, bool b3, bool b2, bool b1, bool b0);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Layout and wiring (main_unit.cpp).
    void buildControls();
    void placeControls();
    void placePortSelectors();
    void bindPortControls();
    void setTabOrder();
    void wireEvents();
    void wireButtons();
    // Runs `send` with the port open: at once when it is, after opening a local port here (a
    // failure is raised here and nothing runs), or once an open of a port at a server beside
    // the window is done; `dropped` hears instead when that open fails or is given up.
    void sendWhenOpen(std::function<void()> send,
                      std::function<void(std::exception_ptr failure)> dropped = {});
    // How an open beside the window ends for the user: a failure in the error box.
    void openBesideEnded(std::exception_ptr failure);
    template <typename Handler>
    void guarded(Handler&& handler);
    // "Panes grow with the window", the panes' font size and the arrival margin, kept in [View]
    // (main_unit_view.cpp).
    void wireViewComforts();
    void loadViewComforts();
    // The bit pattern panel (main_unit_bit_panel.cpp).
    void placePresets(QWidget* client);
    void placeBitBoxes(QWidget* client);
    void wirePresets();
    std::array<QRadioButton*, 6> presetButtons() const;
    std::array<QCheckBox*, 8> bitBoxes() const;  // Bit0 first
    void clearBitPattern();
    void presetClick(SignalKind kind);
    bool choosePresetByArrow(QRadioButton* from, int key);
    // The receive flow (main_unit_receive.cpp).
    void wireReceiveFlow();
    // Hands up to `count` received bytes to the capture and the pane; returns how many.
    std::size_t takeIn(int count);
    void takeInQueuedBytes();
    void appendReceived(std::string_view bytes);
    void paneFilled();
    void takeInHeldBackText();
    void captureStarted();
    // The send flow (main_unit_send.cpp).
    void buildSendBar();
    void wireSendFlow();
    // Escape in the send pane stops the send the bar shows, or closes the bar's word on it.
    bool escapeInSendPane(QObject* watched, QEvent* event);
    // Hand a send to the connection's queue once the port is open.
    void handOverLines(std::uint64_t send, std::unique_ptr<SendSource> lines);
    void handOverPrepared(std::string bytes, SendDone done);
    void sendQueued();
    void sendEnded(const SendResult& result);
    void sendProgressed(const SendProgress& progress);

    MainFormOptions m_options;
    QtMainThreadPoster m_poster;
    std::unique_ptr<TComPort> m_comPort;
    PortOpening* m_opening = nullptr;    // opens a port at a server off the main thread
    PortReopener* m_reopener = nullptr;  // reopens the port when its device comes back
    bool m_activated = false;
    bool m_settingsLoaded = false;
    DeferredErrorBox m_handOverErrors;  // what hand-overs and ended sends report
    // Received bytes that did not fit into the full receive pane; reception is paused while
    // they wait, and they go in first when room is made.
    std::string m_heldBack;
    bool m_takingIn = false;
    bool m_paneFullReported = false;  // once per filling
    QPointer<QWidget> m_paneFullBox;
    std::string m_decoded;  // reused by every received chunk
    QString m_lastLoadedFile;
    QString m_lastSavedFile;
    // Closes its file before the poster that its writer reports through goes.
    std::unique_ptr<CaptureControl> m_capture;

    std::uint64_t m_sendsHandedOver = 0;  // Send presses that reached the send queue
    // The Send whose end clears the send pane, unless the pane was edited since.
    std::optional<std::uint64_t> m_clearAfterSend;
    SendBar* m_sendBar = nullptr;
    QTimer* m_sendBarDelay = nullptr;  // the bar shows once a send has run this long
    SequencesWindow* m_sequences = nullptr;
    TimelineWindow* m_timeline = nullptr;  // deleted before the connection it taps

    QScrollArea* m_scrollArea = nullptr;
    QPointer<QWidget> m_client;  // the fixed-size area the controls sit in
    PaneGrowth* m_paneGrowth = nullptr;
    QAction* m_growPanesAction = nullptr;

public:
    // The controls, named as the program names them.
    TComLed* ComLed1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* SignalGroup = nullptr;
    QPointer<QPushButton> Button_Open;
    TextPane* RecMemo = nullptr;
    QRadioButton* pc_rec = nullptr;
    QRadioButton* pc_send = nullptr;
    QRadioButton* pc_ack = nullptr;
    QRadioButton* pc_epar = nullptr;
    QRadioButton* pc_eack = nullptr;
    QRadioButton* pc_end = nullptr;
    QPushButton* Button_Settings = nullptr;
    QPushButton* SendButton = nullptr;
    QCheckBox* Bit7 = nullptr;
    QCheckBox* Bit6 = nullptr;
    QCheckBox* Bit5 = nullptr;
    QCheckBox* Bit4 = nullptr;
    QCheckBox* Bit0 = nullptr;
    QCheckBox* Bit3 = nullptr;
    QCheckBox* Bit2 = nullptr;
    QCheckBox* Bit1 = nullptr;
    QPushButton* Button_SendBits = nullptr;
    QCheckBox* HoldBits = nullptr;
    TextPane* SendMemo = nullptr;
    QCheckBox* HoldSend = nullptr;
    TComRadioGroup* ComRadioGroup = nullptr;
    TComComboBox* ComComboBox = nullptr;
    QPushButton* LoadButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* CopyButton = nullptr;
    // The file dialogs are made when first used: Qt's dialog writes its history into
    // QtProject.conf as it goes, and a run that never showed one has nothing to write.
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QFileDialog* CaptureDialog = nullptr;

private:
    QFileDialog& openDialog();
    QFileDialog& saveDialog();
    QFileDialog& captureDialog();
};

}  // namespace vexto
