#include "qt/main_unit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "qt/capture_control.h"
#include "qt/com_led.h"
#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/error_box.h"
#include "qt/file_io.h"
#include "qt/layout_font.h"
#include "qt/modem_line_menu.h"
#include "qt/pane_growth.h"
#include "qt/port_opening.h"
#include "qt/port_reopener.h"
#include "qt/send_bar.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"
#include "qt/timeline_window.h"
#include "serial/port_list.h"
#include "settings/settings_file.h"
#include "signal/signal_codes.h"
#include "signal/signal_tags.h"

namespace vexto {
namespace {

// The window as it is laid out: 555 by 346 outside with the usual frame of a
// title bar and thin borders, which leaves this client area.
constexpr QSize kClientSize(547, 319);
constexpr QPoint kWindowPosition(191, 108);

// What the full receive pane adds to the pane's capacity message.
constexpr const char* kReceptionPaused =
    ". Reception is paused and goes on when there is room again: Save the received text, then "
    "Clear.";

std::size_t roomIn(const TextPane& pane) {
    return pane.Capacity() - std::min(pane.Size(), pane.Capacity());
}

TMainForm::FileDialogRunner& fileDialogRunner() {
    static TMainForm::FileDialogRunner runner;
    return runner;
}

TMainForm::QuestionRunner& questionRunner() {
    static TMainForm::QuestionRunner runner;
    return runner;
}

bool ask(QWidget* parent, const QString& question) {
    if (questionRunner()) {
        return questionRunner()(parent, question);
    }
    return QMessageBox::question(parent, QString::fromUtf8(kApplicationTitle), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// How long a send runs before its bar appears: a short one never flickers it up.
constexpr int kSendBarDelayMs = 500;

QString sentCount(const SendResult& result) {
    return QStringLiteral("%1 of %2 bytes were sent")
        .arg(SendBar::Count(result.sent), SendBar::Count(result.size));
}

std::optional<QString> runFileDialog(QFileDialog& dialog) {
    if (fileDialogRunner()) {
        return fileDialogRunner()(dialog);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* button =
        place(new QPushButton(QString::fromLatin1(text), parent), name, left, top, 97, 25);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

void appendToPane(TextPane& pane, std::string_view bytes) {
    try {
        pane.Append(bytes);
    } catch (const std::length_error&) {
        throw std::runtime_error(kPaneFull);
    }
}

// A caption that runs wider than its given size in this face grows to the
// right rather than being cut; the layout leaves room beside each of them.
template <typename Widget>
Widget* fitCaption(Widget* widget) {
    widget->resize(std::max(widget->width(), widget->sizeHint().width()), widget->height());
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                  int height) {
    return fitCaption(
        place(new QLabel(QString::fromLatin1(text), parent), name, left, top, width, height));
}

QCheckBox* makeHoldBox(QWidget* parent, const char* name, const char* text, int top) {
    auto* box =
        fitCaption(place(new QCheckBox(QString::fromLatin1(text), parent), name, 288, top, 97, 17));
    box->setChecked(true);
    return box;
}

QCheckBox* makeBitBox(QWidget* parent, const char* name, int left) {
    QCheckBox* box = place(new QCheckBox(parent), name, left, 296, 17, 17);
    // The boxes have no captions; the tooltip says which bit a box is and what it weighs.
    const int bit = name[3] - '0';
    box->setToolTip(QStringLiteral("bit %1, 0x%2").arg(bit).arg(1 << bit, 2, 16, QLatin1Char('0')));
    return box;
}

QRadioButton* makePreset(QWidget* parent, const char* name, int top) {
    return place(new QRadioButton(QString::fromLatin1(name), parent), name, 408, top, 97, 17);
}

// The six preset buttons differ only in their name, their place and the kind they fill in.
struct PresetControl {
    QRadioButton* TMainForm::*button;
    const char* name;
    int top;
    SignalKind kind;
};
constexpr PresetControl kPresets[] = {
    {&TMainForm::pc_rec, "pc_rec", 184, SignalKind::REC},
    {&TMainForm::pc_send, "pc_send", 200, SignalKind::SEND},
    {&TMainForm::pc_ack, "pc_ack", 216, SignalKind::ACK},
    {&TMainForm::pc_epar, "pc_epar", 232, SignalKind::EPAR},
    {&TMainForm::pc_eack, "pc_eack", 248, SignalKind::EACK},
    {&TMainForm::pc_end, "pc_end", 264, SignalKind::END},
};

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

MainFormOptions MainFormOptions::ForThisMachine() {
    MainFormOptions options;
    options.settingsFile = SettingsFilePath();
    options.settingsToLoad = SettingsFileToLoad();
    options.portLister = SystemPortLister();
    return options;
}

void TMainForm::SetFileDialogRunner(FileDialogRunner runner) {
    fileDialogRunner() = std::move(runner);
}

void TMainForm::SetQuestionRunner(QuestionRunner runner) {
    questionRunner() = std::move(runner);
}

TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QWidget(parent),
      m_options(std::move(options)),
      m_comPort(std::make_unique<TComPort>(m_poster)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vexto Serial Emulator"));
    setFont(LayoutFont());

    // Controls keep their place and size; when the window is made smaller than
    // them, scroll bars appear instead.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(false);
    m_client = new QWidget;
    m_client->setFixedSize(kClientSize);
    m_scrollArea->setWidget(m_client);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);

    buildControls();
    setTabOrder();
    wireEvents();
    wireViewComforts();

    resize(kClientSize);
    move(kWindowPosition);
    Button_Open->setFocus();
}

TMainForm::~TMainForm() {
    // Receiving stops before the panes go, so no received-bytes handler runs
    // against controls that are already destroyed.
    m_comPort->OnRxChar = nullptr;
    m_comPort->OnHandOverError = nullptr;
    m_comPort->OnSendProgress = nullptr;
    // The visible controls go first (the lamp unregisters from the connection as
    // it goes), then the connection, whose close finds the Open button gone.
    delete m_scrollArea;
    delete m_timeline;
    m_comPort.reset();
}

void TMainForm::buildControls() {
    QWidget* client = m_client;

    ComLed1 = place(new TComLed(client), "ComLed1", 288, 56, 25, 25);
    Label1 = makeLabel(client, "Label1", "Connect", 312, 64, 40, 13);
    Label2 = makeLabel(client, "Label2", "Recieve", 8, 0, 40, 13);
    Label3 = makeLabel(client, "Label3", "Send", 8, 160, 25, 13);
    SignalGroup = place(new QGroupBox(QStringLiteral("PC Signale"), client), "SignalGroup", 392,
                        168, 129, 121);
    Button_Open = makeButton(client, "Button_Open", "Open", 288, 8);
    RecMemo = place(new TextPane(client), "RecMemo", 8, 16, 273, 137);
    RecMemo->setHoldsReceivedText(true);
    for (const PresetControl& preset : kPresets) {
        this->*preset.button = makePreset(client, preset.name, preset.top);
    }
    Button_Settings = makeButton(client, "Button_Settings", "Settings", 288, 32);
    SendButton = makeButton(client, "SendButton", "Send", 288, 176);
    Bit7 = makeBitBox(client, "Bit7", 392);
    Bit6 = makeBitBox(client, "Bit6", 408);
    Bit5 = makeBitBox(client, "Bit5", 424);
    Bit4 = makeBitBox(client, "Bit4", 440);
    Bit0 = makeBitBox(client, "Bit0", 504);
    Bit3 = makeBitBox(client, "Bit3", 456);
    Bit2 = makeBitBox(client, "Bit2", 472);
    Bit1 = makeBitBox(client, "Bit1", 488);
    Button_SendBits = makeButton(client, "Button_SendBits", "Send Bits", 288, 272);
    HoldBits = makeHoldBox(client, "HoldBits", "BitMuster halten", 296);
    SendMemo = place(new TextPane(client), "SendMemo", 8, 176, 273, 137);
    HoldSend = makeHoldBox(client, "HoldSend", "Send halten", 224);

    // The port group reads the machine's port list as it is built; a list that
    // cannot be read ends the construction of the window.
    ComRadioGroup =
        place(new TComRadioGroup(client, m_options.portLister), "ComRadioGroup", 392, 8, 129, 81);
    ComRadioGroup->setTitle(QStringLiteral("Com Port"));
    ComRadioGroup->SetAutoApply(true);
    ComRadioGroup->SetComProperty(cpPort);
    for (std::size_t i = 0; i < ComRadioGroup->Items().size(); ++i) {
        ComRadioGroup->Button(static_cast<int>(i))
            ->setToolTip(
                QString::fromStdString(m_options.portCatalog.Adapter(ComRadioGroup->Items()[i])));
    }
    ComComboBox =
        place(new TComComboBox(client, m_options.portLister), "ComComboBox", 392, 88, 129, 21);
    ComComboBox->SetAutoApply(true);
    ComComboBox->SetComProperty(cpBaudRate);

    LoadButton = makeButton(client, "LoadButton", "Load", 288, 200);
    SaveButton = makeButton(client, "SaveButton", "Save", 288, 104);
    ClearButton = makeButton(client, "ClearButton", "Clear", 288, 128);
    CopyButton = makeButton(client, "CopyButton", "CopyBitsToSend", 288, 248);

    m_capture = std::make_unique<CaptureControl>(
        this, *RecMemo, [this]() -> QFileDialog& { return captureDialog(); }, runFileDialog,
        m_poster, m_options.settingsFile);

    // Once every control exists, the port controls follow the connection.
    ComLed1->SetComPort(m_comPort.get());
    const auto reporter = [this](const std::exception& error) { ShowErrorBox(this, error); };
    ComRadioGroup->SetErrorReporter(reporter);
    ComComboBox->SetErrorReporter(reporter);
    ComRadioGroup->SetComPort(m_comPort.get());
    ComComboBox->SetComPort(m_comPort.get());
    m_opening = new PortOpening(*m_comPort, m_poster, this);
    m_opening->CancelOnPortChoice(*ComRadioGroup);
    m_reopener = new PortReopener(*m_comPort, *m_opening, *this, m_options.settingsFile);
    m_reopener->AddMenuItemTo(*ComLed1);
    new ModemLineMenu(*m_comPort, *ComLed1);
    m_reopener->StopOnPortChoice(*ComRadioGroup);

    // Extras of the send pane, on its lower edge like the panes' find field.
    m_sendBar = new SendBar(SendMemo);
    m_sendBarDelay = new QTimer(this);
    m_sendBarDelay->setSingleShot(true);
    m_sendBarDelay->setInterval(kSendBarDelayMs);
    SendMemo->installEventFilter(this);
    m_sequences =
        new SequencesWindow(this, m_options.settingsFile, [this](std::string bytes, SendDone done) {
            SendPrepared(std::move(bytes), std::move(done));
        });
    auto* sequences = new QAction(QStringLiteral("Sequences…"), SendMemo);
    sequences->setObjectName(QStringLiteral("SequencesAction"));
    connect(sequences, &QAction::triggered, this, [this] { m_sequences->ShowBeside(); });
    SendMemo->AddContextMenuActions({sequences});
    m_timeline = new TimelineWindow(this, *m_comPort, m_options.settingsFile);
    auto* timeline = new QAction(QStringLiteral("Timeline…"), RecMemo);
    timeline->setObjectName(QStringLiteral("TimelineAction"));
    connect(timeline, &QAction::triggered, this, [this] { m_timeline->ShowBeside(); });
    // The capture's entries end the menu.
    RecMemo->AddContextMenuActionsFirst({timeline});
}

void TMainForm::setTabOrder() {
    QWidget* const order[] = {SignalGroup, Button_Open, RecMemo,     pc_rec,        pc_send,
                              pc_ack,      pc_epar,     pc_eack,     pc_end,        Button_Settings,
                              SendButton,  Bit7,        Bit6,        Bit5,          Bit4,
                              Bit0,        Bit3,        Bit2,        Bit1,          Button_SendBits,
                              HoldBits,    SendMemo,    HoldSend,    ComRadioGroup, ComComboBox,
                              LoadButton,  SaveButton,  ClearButton, CopyButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

template <typename Handler>
void TMainForm::guarded(Handler&& handler) {
    RunGuarded(this, std::forward<Handler>(handler));
}

void TMainForm::wireEvents() {
    const auto on = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    on(Button_Open, &TMainForm::Button_OpenClick);
    on(Button_Settings, &TMainForm::Button_SettingsClick);
    on(SendButton, &TMainForm::SendButtonClick);
    on(LoadButton, &TMainForm::LoadButtonClick);
    on(SaveButton, &TMainForm::SaveButtonClick);
    on(ClearButton, &TMainForm::ClearButtonClick);
    on(Button_SendBits, &TMainForm::Button_SendBitsClick);
    on(CopyButton, &TMainForm::CopyButtonClick);
    connect(RecMemo, &TextPane::arrivalTimesToggled, this, [this](bool shown) {
        guarded([&] {
            StoreSettingValues(m_options.settingsFile, "View",
                               {{"ArrivalTimes", shown ? "1" : "0"}});
        });
    });

    // A preset is chosen when its button becomes checked, by mouse or by
    // keyboard; the handler unchecks it again, so choosing it twice works twice.
    for (const PresetControl& preset : kPresets) {
        const SignalKind kind = preset.kind;
        connect(this->*preset.button, &QRadioButton::toggled, this, [this, kind](bool checked) {
            if (checked) {
                guarded([&] { presetClick(kind); });
            }
        });
    }
    // Moving through the set with the arrow keys chooses the button reached,
    // as it does in the radio groups of the desktops the tool came from.
    for (QRadioButton* button : presetButtons()) {
        button->installEventFilter(this);
    }

    connect(SendMemo, &TextPane::textChanged, this, [this] { m_clearAfterSend.reset(); });
    connect(m_sendBar, &SendBar::stopRequested, this,
            [this] { guarded([this] { StopSending(); }); });
    connect(m_sendBarDelay, &QTimer::timeout, this, [this] {
        const SendProgress progress = m_comPort->Sending();
        if (progress.busy) {
            m_sendBar->ShowProgress(progress);
        }
    });
    m_comPort->OnSendProgress = [this](TComPort&, const SendProgress& progress) {
        sendProgressed(progress);
    };
    m_comPort->OnAfterOpen = [this](TComPort&) { ComPortOpen(); };
    m_comPort->OnAfterClose = [this](TComPort&) { ComPortClose(); };
    m_comPort->OnRxChar = [this](TComPort&, int count) { ComPortRxChar(count); };
    m_comPort->OnHandOverError = [this](TComPort&, const std::exception& error) {
        const std::optional<QString> reopenNotice = m_reopener->DeviceGone(error);
        reportAfterHandOver(reopenNotice.value_or(QString::fromUtf8(error.what())));
    };
    // Clearing the receive pane or deleting from it makes room for what was held back.
    connect(RecMemo, &TextPane::textChanged, this,
            [this] { guarded([this] { takeInHeldBackText(); }); });
    // The capture file keeps everything, so text held back by a full pane goes in now in place
    // of the pane's oldest, and reception resumes.
    connect(m_capture.get(), &CaptureControl::Started, this, [this] {
        guarded([this] {
            // The held-back text was received while no file was open: it goes to the file
            // now, as the pane will give it up too in time.
            m_capture->Received(ReceivedBytesOf(m_heldBack), m_heldBack);
            {
                // The drop below changes the text; what it makes room for goes in after it,
                // whole, not piecemeal from inside it.
                const QScopedValueRollback taking(m_takingIn, true);
                const std::size_t fits =
                    DropOldestToFit(*RecMemo, m_heldBack.size(), RecMemo->Capacity());
                m_heldBack.erase(0, m_heldBack.size() - fits);
            }
            takeInHeldBackText();
        });
    });
}

void TMainForm::reportAfterHandOver(const QString& message) {
    // One box at a time. Reception goes on behind it, so an error that comes back with every
    // chunk is shown once; of other errors meanwhile the latest follows when the box is closed
    // (an unplugged device is told last).
    if (m_handOverErrorQueued || m_showingHandOverError) {
        if (message != m_handOverErrorShown) {
            m_nextHandOverError = message;
        }
        return;
    }
    m_handOverErrorQueued = true;
    m_handOverErrorShown = message;
    // Shown once the hand-over has finished: a box shown inside it would hold the watcher,
    // and reception with it, until the box is closed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_handOverErrorQueued = false;
            {
                const QScopedValueRollback showing(m_showingHandOverError, true);
                ShowErrorBox(this, m_handOverErrorShown);
            }
            m_handOverErrorShown.clear();
            if (std::optional<QString> next = std::exchange(m_nextHandOverError, std::nullopt)) {
                reportAfterHandOver(*next);
            }
        },
        Qt::QueuedConnection);
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        guarded([this] { FormActivate(); });
    }
    return QWidget::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SendMemo && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_sendBar->isVisible()) {
        if (m_sendBar->ShowsProgress()) {
            guarded([this] { StopSending(); });
        } else {
            m_sendBar->hide();
        }
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QRadioButton*>(watched);
        if (button && choosePresetByArrow(button, static_cast<QKeyEvent*>(event)->key())) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TMainForm::choosePresetByArrow(QRadioButton* from, int key) {
    const auto presets = presetButtons();
    const std::size_t count = presets.size();
    std::size_t step = 0;
    if (key == Qt::Key_Down || key == Qt::Key_Right) {
        step = 1;
    } else if (key == Qt::Key_Up || key == Qt::Key_Left) {
        step = count - 1;
    } else {
        return false;
    }
    const auto at =
        static_cast<std::size_t>(std::find(presets.begin(), presets.end(), from) - presets.begin());
    QRadioButton* next = presets[(at + step) % count];
    next->setFocus(Qt::OtherFocusReason);
    next->click();
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Bytes still queued are neither sent after the window has gone nor dropped unasked.
    if (m_comPort->Sending().busy) {
        if (!ask(this, QStringLiteral("Sending is not finished: stop it and close?"))) {
            event->ignore();
            return;
        }
        StopSending();
    }
    guarded([this] { FormClose(); });
    // The window closes even when the store failed: the user has seen why, and
    // another try would fail the same way.
    event->accept();
}

// --- view comforts --------------------------------------------------------

namespace {
// The panes' font stays readable and lets a row hold more than a few characters.
constexpr int kSmallestFontPoints = 6;
constexpr int kLargestFontPoints = 48;
}  // namespace

void TMainForm::wireViewComforts() {
    m_paneGrowth = new PaneGrowth(*m_scrollArea, *m_client, *RecMemo, *SendMemo, *Label3);
    m_growPanesAction = new QAction(QStringLiteral("Panes grow with the window"), this);
    m_growPanesAction->setCheckable(true);
    // A view choice, so before the capture's entries, which end the menu.
    RecMemo->AddContextMenuActionsFirst({m_growPanesAction});
    connect(m_growPanesAction, &QAction::toggled, this, [this](bool on) {
        m_paneGrowth->SetEnabled(on);
        guarded([&] {
            StoreSettingValues(m_options.settingsFile, "View", {{"GrowPanes", on ? "1" : "0"}});
        });
    });
    for (TextPane* pane : {RecMemo, SendMemo}) {
        connect(pane, &TextPane::fontSizeRequested, this, [this, pane](int step) {
            int points = 0;  // the default
            if (step != 0) {
                const int now =
                    pane->fontPointSize() > 0 ? pane->fontPointSize() : pane->font().pointSize();
                points = std::clamp(now + step, kSmallestFontPoints, kLargestFontPoints);
            }
            RecMemo->setFontPointSize(points);
            SendMemo->setFontPointSize(points);
            guarded([&] {
                StoreSettingValues(m_options.settingsFile, "View",
                                   {{"FontSize", std::to_string(points)}});
            });
        });
    }
}

void TMainForm::loadViewComforts() {
    m_growPanesAction->setChecked(ReadSettingValue(m_options.settingsFile, "View", "GrowPanes") ==
                                  "1");
    const std::string size =
        ReadSettingValue(m_options.settingsFile, "View", "FontSize").value_or("0");
    int points = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), points);
    // A size out of range or not a number is the default: the file may have been edited.
    if (error != std::errc() || end != size.data() + size.size() || points < kSmallestFontPoints ||
        points > kLargestFontPoints) {
        points = 0;
    }
    RecMemo->setFontPointSize(points);
    SendMemo->setFontPointSize(points);
}

// --- start and stop -------------------------------------------------------

void TMainForm::FormActivate() {
    m_reopener->LoadChoice();
    LoadSettings(*m_comPort, m_options.settingsToLoad.empty() ? m_options.settingsFile
                                                              : m_options.settingsToLoad);
    m_settingsLoaded = true;
    TComSetupFrm::LoadRememberedPorts(m_options.settingsFile);
    RecMemo->setArrivalTimesShown(
        ReadSettingValue(m_options.settingsFile, "View", "ArrivalTimes") == "1");
    loadViewComforts();
    ComComboBox->Refresh();
    ComRadioGroup->Refresh();
    m_capture->LoadSettings();
    m_timeline->LoadSettings();
}

void TMainForm::FormClose() {
    m_reopener->Stop();
    m_opening->Cancel();
    // A window that never loaded its settings would store the start values over
    // the user's saved ones.
    if (!m_settingsLoaded) {
        return;
    }
    // Both are done whatever the other does; of two failures the settings' is shown.
    std::exception_ptr captureFailure;
    try {
        // What was already taken from the line belongs in the capture and the pane.
        takeInQueuedBytes();
    } catch (...) {
        captureFailure = std::current_exception();
    }
    try {
        m_capture->Finish();
    } catch (...) {
        captureFailure = captureFailure ? captureFailure : std::current_exception();
    }
    StoreSettings(*m_comPort, m_options.settingsFile);
    if (captureFailure) {
        std::rethrow_exception(captureFailure);
    }
}

// --- the port --------------------------------------------------------------

void TMainForm::Button_OpenClick() {
    m_reopener->Stop();
    if (m_opening->Busy()) {
        m_opening->Cancel();  // pressed again while connecting: the user gives up
    } else if (m_comPort->Connected()) {
        m_comPort->Close();
    } else {
        // A port at a server opens later, or tells why not in the same box.
        m_opening->Start([this](std::exception_ptr failure) {
            if (failure) {
                guarded([&] { std::rethrow_exception(failure); });
            }
        });
    }
}

void TMainForm::openPort() {
    if (!m_comPort->Connected()) {
        // A send needs the port now: a connect still running starts over and is waited for.
        m_reopener->Stop();
        m_opening->Cancel();
        m_comPort->Open();
    }
}

void TMainForm::Button_SettingsClick() {
    const auto portChoice = qScopeGuard([this] {
        m_reopener->StopIfPortChanged();
        m_opening->CancelIfPortChanged();
    });
    TComSetupFrm::Execute(*m_comPort, m_options.portLister, this, m_options.portCatalog);
    ComComboBox->Refresh();
    ComRadioGroup->Refresh();
}

void TMainForm::ComPortOpen() {
    Button_Open->setText(QStringLiteral("Close"));
    m_reopener->PortOpened();
    guarded([this] {
        TComSetupFrm::NetworkPortOpened(m_options.settingsFile, m_comPort->Settings().Port);
    });
}

void TMainForm::ComPortClose() {
    if (Button_Open) {
        Button_Open->setText(QStringLiteral("Open"));
    }
}

// --- send and receive panes ----------------------------------------------

void TMainForm::ComPortRxChar(int Count) {
    takeIn(Count);
}

std::size_t TMainForm::takeIn(int count) {
    RecMemo->setNextArrival(m_comPort->ArrivalTime());
    // A long burst is taken in slices: the rest stays queued and is reported again, so
    // that clicks and paints get through between them and no slice decodes to more text
    // than a moment's work.
    const std::string received = m_comPort->Read(std::min(count, kReceiveSlice));
    m_decoded.clear();
    AppendDecodedSignalText(received, m_decoded);
    // Answers go out before the pane's work on the text.
    m_sequences->Received(m_decoded);
    std::string_view shown = m_decoded;
    if (m_capture->Capturing()) {
        // The file keeps everything, so the pane gives up its oldest text and reception goes on.
        m_capture->Received(received, m_decoded);
        shown.remove_prefix(m_decoded.size() -
                            DropOldestToFit(*RecMemo, m_decoded.size(), RecMemo->Capacity()));
    }
    appendReceived(shown);
    return received.size();
}

void TMainForm::takeInQueuedBytes() {
    if (!m_comPort->Connected()) {
        return;
    }
    // A device that keeps sending cannot hold the close up: at most one queue's worth.
    for (std::size_t taken = 0; taken < TComPort::kReceiveQueueLimit;) {
        const std::size_t n = takeIn(kReceiveSlice);
        if (n == 0) {
            return;
        }
        taken += n;
    }
}

void TMainForm::appendReceived(std::string_view text) {
    // Nothing overtakes text that is already waiting for room.
    if (!m_heldBack.empty()) {
        m_heldBack.append(text);
        return;
    }
    const std::size_t room = roomIn(*RecMemo);
    if (text.size() <= room) {
        RecMemo->Append(text);
        return;
    }
    m_heldBack.assign(text.substr(room));
    if (room > 0) {
        const QScopedValueRollback taking(m_takingIn, true);
        RecMemo->Append(text.substr(0, room));
    }
    paneFilled();
}

void TMainForm::paneFilled() {
    // The rest of the device's output stays with the driver, where flow control holds the
    // device back, until the user has made room.
    m_comPort->SetReceivePaused(true);
    if (m_paneFullReported) {
        return;
    }
    m_paneFullReported = true;
    // Shown after the hand-over and without blocking, so that Save and Clear stay at hand.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_paneFullBox) {
                m_paneFullBox = ShowErrorBoxBeside(
                    this, QString::fromUtf8(kPaneFull) + QString::fromUtf8(kReceptionPaused));
            }
        },
        Qt::QueuedConnection);
}

void TMainForm::takeInHeldBackText() {
    if (m_heldBack.empty() || m_takingIn) {
        return;
    }
    const std::size_t count = std::min(roomIn(*RecMemo), m_heldBack.size());
    if (count == 0) {
        return;
    }
    {
        const QScopedValueRollback taking(m_takingIn, true);
        RecMemo->Append(std::string_view(m_heldBack).substr(0, count));
    }
    m_heldBack.erase(0, count);
    // Room was made: a pane that fills up again is a new filling, with a box of its own.
    m_paneFullReported = false;
    if (m_heldBack.empty()) {
        std::string().swap(m_heldBack);
        m_comPort->SetReceivePaused(false);
    } else {
        paneFilled();
    }
}

void TMainForm::SendButtonClick() {
    openPort();
    // Each line is written on its own, without its terminator; empty ones are skipped.
    std::vector<std::size_t> lineStarts;
    std::string lines = SendMemo->NonEmptyLinesJoined(lineStarts);
    // The pane keeps the text until it has gone out whole, so a send that fails or is stopped
    // leaves it there to be sent again; an edit meanwhile keeps it too.
    const std::uint64_t send = ++m_sendsHandedOver;
    m_comPort->Send(std::move(lines), std::move(lineStarts),
                    [this, send](const SendResult& result) {
                        sendEnded(result);
                        if (result.end == SendResult::End::Sent && m_clearAfterSend == send &&
                            !HoldSend->isChecked()) {
                            m_clearAfterSend.reset();
                            SendMemo->Clear();
                        }
                    });
    sendQueued();
    m_clearAfterSend = HoldSend->isChecked() ? std::nullopt : std::optional(send);
}

void TMainForm::sendQueued() {
    if (m_sendBar->isVisible() && !m_sendBar->ShowsProgress()) {
        m_sendBar->hide();  // the word on the last send is out of date now
    }
    if (!m_sendBar->ShowsProgress() && !m_sendBarDelay->isActive()) {
        m_sendBarDelay->start();
    }
}

void TMainForm::StopSending() {
    m_sequences->StopRuns();
    m_comPort->StopSending();
}

void TMainForm::SendPrepared(std::string bytes, SendDone done) {
    openPort();
    m_comPort->Send({std::move(bytes)}, [this, done = std::move(done)](const SendResult& result) {
        sendEnded(result);
        done(result);
    });
    sendQueued();
}

void TMainForm::sendProgressed(const SendProgress& progress) {
    if (m_sendBar->ShowsProgress()) {
        if (progress.busy) {
            m_sendBar->ShowProgress(progress);
        } else {
            m_sendBar->hide();
        }
    }
}

void TMainForm::sendEnded(const SendResult& result) {
    if (!result.progress.busy) {
        m_sendBarDelay->stop();
    }
    const QString sent =
        QStringLiteral("%1 of %2 bytes sent")
            .arg(SendBar::Count(result.progress.sent), SendBar::Count(result.progress.total));
    switch (result.end) {
        case SendResult::End::Sent:
            if (!result.progress.busy && m_sendBar->ShowsProgress()) {
                m_sendBar->hide();
            }
            break;
        case SendResult::End::Stopped:
            m_sendBar->ShowEnded(QStringLiteral("Stopped: ") + sent);
            if (result.progress.busy && !m_sendBarDelay->isActive()) {
                m_sendBarDelay->start();  // a send handed over after Stop goes on
            }
            break;
        case SendResult::End::Closed:
            m_sendBar->ShowEnded(QStringLiteral("Port closed: ") + sent);
            break;
        case SendResult::End::Failed:
            m_sendBar->hide();
            reportAfterHandOver(QString::fromStdString(result.error) + QStringLiteral(". ") +
                                sentCount(result) +
                                QStringLiteral("; the rest and later sends were dropped"));
            break;
        case SendResult::End::Dropped:
            break;
    }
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

void TMainForm::ClearButtonClick() {
    RecMemo->Clear();
}

// --- bit pattern panel -----------------------------------------------------

std::array<QRadioButton*, 6> TMainForm::presetButtons() const {
    return {pc_rec, pc_send, pc_ack, pc_epar, pc_eack, pc_end};
}

std::array<QCheckBox*, 8> TMainForm::bitBoxes() const {
    return {Bit0, Bit1, Bit2, Bit3, Bit4, Bit5, Bit6, Bit7};
}

std::uint8_t TMainForm::GetBitPattern() const {
    const auto boxes = bitBoxes();
    std::uint8_t pattern = 0;
    for (std::size_t bit = 0; bit < boxes.size(); ++bit) {
        if (boxes[bit]->isChecked()) {
            pattern |= static_cast<std::uint8_t>(1u << bit);
        }
    }
    return pattern;
}

void TMainForm::clearBitPattern() {
    for (QCheckBox* box : bitBoxes()) {
        box->setChecked(false);
    }
}

void TMainForm::SetBitPattern(bool b7, bool b6, bool b5, bool b4, bool b3, bool b2, bool b1,
                              bool b0) {
    Bit7->setChecked(b7);
    Bit6->setChecked(b6);
    Bit5->setChecked(b5);
    Bit4->setChecked(b4);
    Bit3->setChecked(b3);
    Bit2->setChecked(b2);
    Bit1->setChecked(b1);
    Bit0->setChecked(b0);
}

void TMainForm::presetClick(SignalKind kind) {
    const auto* preset =
        std::find_if(std::begin(kPresets), std::end(kPresets),
                     [kind](const PresetControl& control) { return control.kind == kind; });
    QRadioButton* button = this->*preset->button;
    const std::uint8_t byte = PresetByte(kind);
    SetBitPattern(byte & 0x80, byte & 0x40, byte & 0x20, byte & 0x10, false, false, false, false);
    // A radio button in an exclusive set cannot be unchecked directly.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

void TMainForm::pc_recClick() {
    presetClick(SignalKind::REC);
}
void TMainForm::pc_sendClick() {
    presetClick(SignalKind::SEND);
}
void TMainForm::pc_ackClick() {
    presetClick(SignalKind::ACK);
}
void TMainForm::pc_eparClick() {
    presetClick(SignalKind::EPAR);
}
void TMainForm::pc_eackClick() {
    presetClick(SignalKind::EACK);
}
void TMainForm::pc_endClick() {
    presetClick(SignalKind::END);
}

void TMainForm::Button_SendBitsClick() {
    openPort();
    // Queued behind whatever is being sent, so the line carries the user's order.
    m_comPort->Send({std::string(1, static_cast<char>(GetBitPattern()))},
                    [this](const SendResult& result) { sendEnded(result); });
    sendQueued();
    if (!HoldBits->isChecked()) {
        clearBitPattern();
    }
}

void TMainForm::CopyButtonClick() {
    // The all-clear pattern is the byte 0x00 and is added like any other: the
    // panes hold zero bytes.
    const char byte = static_cast<char>(GetBitPattern());
    appendToPane(*SendMemo, std::string_view(&byte, 1));
    if (!HoldBits->isChecked()) {
        clearBitPattern();
    }
}

}  // namespace vexto
