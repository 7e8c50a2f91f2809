// The main window's layout and wiring, its start and close, and the port buttons. The receive
// flow, the send flow, the bit pattern panel, the text files and the view settings have files of
// their own (main_unit_*.cpp).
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
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "ports/port_list.h"
#include "qt/capture_control.h"
#include "qt/com_led.h"
#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/error_box.h"
#include "qt/layout_font.h"
#include "qt/main_unit_internal.h"
#include "qt/modem_line_menu.h"
#include "qt/port_opening.h"
#include "qt/port_reopener.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"
#include "qt/timeline_window.h"
#include "settings/settings_file.h"

namespace vexto {

using main_unit_detail::place;
using main_unit_detail::runFileDialog;

namespace {

// The window as it is laid out: 555 by 346 outside with the usual frame of a
// title bar and thin borders, which leaves this client area.
constexpr QSize kClientSize(547, 319);
constexpr QPoint kWindowPosition(191, 108);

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

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* button =
        place(new QPushButton(QString::fromLatin1(text), parent), name, left, top, 97, 25);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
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

}  // namespace

MainFormOptions MainFormOptions::ForThisMachine() {
    MainFormOptions options;
    options.settingsFile = SettingsFilePath();
    options.settingsToLoad = SettingsFileToLoad();
    options.portLister = SystemPortLister();
    return options;
}

void TMainForm::SetQuestionRunner(QuestionRunner runner) {
    questionRunner() = std::move(runner);
}

TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QWidget(parent),
      m_options(std::move(options)),
      m_comPort(std::make_unique<TComPort>(m_poster)),
      m_handOverErrors(this) {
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
    placeControls();
    m_capture = std::make_unique<CaptureControl>(
        this, *RecMemo, [this]() -> QFileDialog& { return captureDialog(); }, runFileDialog,
        m_poster, m_options.settingsFile);
    bindPortControls();
    buildSendBar();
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

// Made in the form's own order, which is also the order in which they stack.
void TMainForm::placeControls() {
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
    placePresets(client);
    Button_Settings = makeButton(client, "Button_Settings", "Settings", 288, 32);
    SendButton = makeButton(client, "SendButton", "Send", 288, 176);
    placeBitBoxes(client);
    Button_SendBits = makeButton(client, "Button_SendBits", "Send Bits", 288, 272);
    HoldBits = makeHoldBox(client, "HoldBits", "BitMuster halten", 296);
    SendMemo = place(new TextPane(client), "SendMemo", 8, 176, 273, 137);
    HoldSend = makeHoldBox(client, "HoldSend", "Send halten", 224);
    placePortSelectors();
    LoadButton = makeButton(client, "LoadButton", "Load", 288, 200);
    SaveButton = makeButton(client, "SaveButton", "Save", 288, 104);
    ClearButton = makeButton(client, "ClearButton", "Clear", 288, 128);
    CopyButton = makeButton(client, "CopyButton", "CopyBitsToSend", 288, 248);
}

void TMainForm::placePortSelectors() {
    QWidget* client = m_client;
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
}

void TMainForm::bindPortControls() {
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

void TMainForm::wireEvents() {
    wireButtons();
    wirePresets();
    wireSendFlow();
    m_comPort->OnAfterOpen = [this](TComPort&) { ComPortOpen(); };
    m_comPort->OnAfterClose = [this](TComPort&) { ComPortClose(); };
    // A new port at a server connects beside the window too; a local one opens here.
    m_comPort->OpenAfterPortChange = [this](TComPort&) {
        m_opening->Start([this](std::exception_ptr failure) { openBesideEnded(failure); });
    };
    wireReceiveFlow();
}

void TMainForm::wireButtons() {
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
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        guarded([this] { FormActivate(); });
    }
    return QWidget::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (escapeInSendPane(watched, event)) {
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
        m_opening->Start([this](std::exception_ptr failure) { openBesideEnded(failure); });
    }
}

void TMainForm::openBesideEnded(std::exception_ptr failure) {
    if (failure) {
        guarded([&] { std::rethrow_exception(failure); });
    }
}

void TMainForm::sendWhenOpen(std::function<void()> send,
                             std::function<void(std::exception_ptr failure)> dropped) {
    if (m_comPort->Connected()) {
        send();
        return;
    }
    // An open the user started is waited for, and tells its own failure; an attempt of the
    // reopener gives way to an open that tells it.
    m_opening->CancelIfPortChanged();
    if (!m_opening->Busy() || m_reopener->Waiting()) {
        m_reopener->Stop();
        m_opening->Start([this](std::exception_ptr failure) { openBesideEnded(failure); });
        if (m_comPort->Connected()) {
            send();  // a local port, opened here
            return;
        }
    }
    m_opening->SendWhenOpen([this, send = std::move(send)] { guarded(send); }, std::move(dropped));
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

}  // namespace vexto
