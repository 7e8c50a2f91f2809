// The main window driven as a user drives it, with the platform's device end as the device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "qt/com_led.h"
#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/qt_main_thread_poster.h"
#include "qt/startup.h"
#include "qt/text_pane.h"
#include "serial/com_port.h"
#include "serial/port_settings.h"
#include "support/platform_expectations.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Drives the real main window through its named widgets and checks what a user would see, what the
// port holds and what ends up in the settings file. The fixture supplies the window, a device end
// that stands for the other side of the line, and the list of error texts shown. A test first
// shows and activates the window, which loads the settings, and then opens the port on the device.
// Tests that change the port list or the file to load destroy the window first and create it
// again. The last test runs without the fixture and covers a start that fails.
TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem) {
    const struct {
        const char* name;
        int left, top, width, height;
        const char* text;  // caption, or nullptr where there is none to check
    } controls[] = {
        {"ComLed1", 288, 56, 25, 25, nullptr},
        {"Label1", 312, 64, 40, 13, "Connect"},
        {"Label2", 8, 0, 40, 13, "Recieve"},
        {"Label3", 8, 160, 25, 13, "Send"},
        {"SignalGroup", 392, 168, 129, 121, "PC Signale"},
        {"Button_Open", 288, 8, 97, 25, "Open"},
        {"RecMemo", 8, 16, 273, 137, nullptr},
        {"pc_rec", 408, 184, 97, 17, "pc_rec"},
        {"pc_send", 408, 200, 97, 17, "pc_send"},
        {"pc_ack", 408, 216, 97, 17, "pc_ack"},
        {"pc_epar", 408, 232, 97, 17, "pc_epar"},
        {"pc_eack", 408, 248, 97, 17, "pc_eack"},
        {"pc_end", 408, 264, 97, 17, "pc_end"},
        {"Button_Settings", 288, 32, 97, 25, "Settings"},
        {"SendButton", 288, 176, 97, 25, "Send"},
        {"Bit7", 392, 296, 17, 17, ""},
        {"Bit6", 408, 296, 17, 17, ""},
        {"Bit5", 424, 296, 17, 17, ""},
        {"Bit4", 440, 296, 17, 17, ""},
        {"Bit0", 504, 296, 17, 17, ""},
        {"Bit3", 456, 296, 17, 17, ""},
        {"Bit2", 472, 296, 17, 17, ""},
        {"Bit1", 488, 296, 17, 17, ""},
        {"Button_SendBits", 288, 272, 97, 25, "Send Bits"},
        {"HoldBits", 288, 296, 97, 17, "BitMuster halten"},
        {"SendMemo", 8, 176, 273, 137, nullptr},
        {"HoldSend", 288, 224, 97, 17, "Send halten"},
        {"ComRadioGroup", 392, 8, 129, 81, "Com Port"},
        {"ComComboBox", 392, 88, 129, 21, nullptr},
        {"LoadButton", 288, 200, 97, 25, "Load"},
        {"SaveButton", 288, 104, 97, 25, "Save"},
        {"ClearButton", 288, 128, 97, 25, "Clear"},
        {"CopyButton", 288, 248, 97, 25, "CopyBitsToSend"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        QWidget* widget = find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        // Labels and the two hold boxes are compared by position and height, with the table's
        // width as a lower bound. Label1, for example, may be wider than 40 but must still start
        // at 312, 64.
        if (qobject_cast<QLabel*>(widget) || name == "HoldBits" || name == "HoldSend") {
            // These keep their place and grow with their caption rather than cutting it.
            EXPECT_EQ(widget->pos(), QPoint(c.left, c.top));
            EXPECT_EQ(widget->height(), c.height);
            EXPECT_GE(widget->width(), c.width);
            // With a width below the size hint the caption would be cut, which depends on the font
            // in use, so no fixed number can be expected here.
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        } else {
            EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height));
        }
        // An empty string in the table is still a check: Bit7 to Bit0 must have no caption. A
        // nullptr skips the comparison.
        if (c.text != nullptr) {
            QString text;
            // Push buttons, radio buttons and check boxes all derive from QAbstractButton, so one
            // cast covers them. A group box keeps its caption in its title and needs a cast of its
            // own.
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            if (auto* group = qobject_cast<QGroupBox*>(widget))
                text = group->title();
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(form().windowTitle(), "Vexto Serial Emulator");
    EXPECT_EQ(form().objectName(), "MainForm");
    EXPECT_EQ(form().pos(), QPoint(191, 108));
    EXPECT_TRUE(find<QCheckBox>("HoldBits")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("HoldSend")->isChecked());
    EXPECT_EQ(find<TComComboBox>("ComComboBox")->currentIndex(), 7);
    EXPECT_EQ(find<TComComboBox>("ComComboBox")->currentText(), "9600");
    for (const char* name : {"pc_rec", "pc_send", "pc_ack", "pc_epar", "pc_eack", "pc_end"}) {
        EXPECT_FALSE(find<QRadioButton>(name)->isChecked()) << name;
        // The presets form a set of their own, apart from the frame.
        EXPECT_EQ(find<QRadioButton>(name)->parentWidget(),
                  find<QGroupBox>("SignalGroup")->parentWidget());
    }
    // The window's own buttons (the file dialogs it owns have their own).
    for (auto* button : form().findChild<QScrollArea*>()->widget()->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        // Qt reads an ampersand in a button's text as a keyboard shortcut mark, so its absence
        // means these captions define no Alt shortcut.
        EXPECT_FALSE(button->text().contains('&')) << button->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, TabOrderFollowsTheLayout) {
    const QStringList expected = {
        "SignalGroup", "Button_Open", "RecMemo",     "pc_rec",        "pc_send",
        "pc_ack",      "pc_epar",     "pc_eack",     "pc_end",        "Button_Settings",
        "SendButton",  "Bit7",        "Bit6",        "Bit5",          "Bit4",
        "Bit0",        "Bit3",        "Bit2",        "Bit1",          "Button_SendBits",
        "HoldBits",    "SendMemo",    "HoldSend",    "ComRadioGroup", "ComComboBox",
        "LoadButton",  "SaveButton",  "ClearButton", "CopyButton"};
    QStringList chain;
    QWidget* start = find<QWidget>("SignalGroup");
    QWidget* at = start;
    // Qt's focus chain is a ring, so the walk ends when it is back at SignalGroup. The body runs
    // before the test because the start is itself the first expected entry.
    do {
        // The ring also holds widgets that the list does not name, such as inner parts of
        // composite controls; those are passed over, and a name counts where it is met first.
        if (expected.contains(at->objectName()) && !chain.contains(at->objectName())) {
            chain << at->objectName();
        }
        at = at->nextInFocusChain();
    } while (at != start);
    EXPECT_EQ(chain, expected);
}

TEST_F(MainWindowTest, OpenButtonHasTheFirstFocusAndScrollBarsAppearWhenSmall) {
    showAndActivate();
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("Button_Open"));
    auto* scroll = form().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The controls reach to x 521 (392 + 129) and y 313 (176 + 137), so a window of 300 by 200 is
    // too small both ways and needs both bars.
    form().resize(300, 200);
    QApplication::processEvents();
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // Controls keep their place and size when the window changes size.
    EXPECT_EQ(find<QWidget>("CopyButton")->geometry(), QRect(288, 248, 97, 25));
}

// Follows the link as the lamp does, recording what the connection tells it.
class LinkRecorder : public IComLink {
public:
    void LinkUp() override { events << "up"; }
    void LinkDown() override { events << "down"; }
    // Kept in order, so that a reopen reads as down followed by up and not merely as two calls.
    QStringList events;
};

TEST_F(MainWindowTest, OpenOnAMissingPortShowsTheErrorAndKeepsTheCaption) {
    showAndActivate();
    form().ComPort().SetPort("ttyVextoNoSuchPort");
    click("Button_Open");
    // The first line as the error always read; the second in the user's words.
    EXPECT_EQ(errors, QStringList{"Unable to open com port (win error code: 2)\n"
                                  "ttyVextoNoSuchPort: no such device. Choose the port of "
                                  "your adapter (Settings or the port list)."});
    EXPECT_EQ(errorTitles, QStringList{"VextoEmu"});
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
    EXPECT_FALSE(form().ComPort().Connected());
}

TEST_F(MainWindowTest, OpenAndCloseTurnTheCaptionAndTheLamp) {
    showAndActivate();
    auto* lamp = find<TComLed>("ComLed1");
    EXPECT_FALSE(lamp->Lit());
    openOnDevice();
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    EXPECT_TRUE(lamp->Lit());
    // The same button closes the port once it is open, so its caption and the lamp have to turn
    // back together.
    click("Button_Open");
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
    EXPECT_FALSE(lamp->Lit());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(MainWindowTest, PickingAnotherPortWhileOpenReopensOnIt) {
    std::string whyNoSecondLine;
    const auto second = OpenDeviceEnd(1, &whyNoSecondLine);
    // The test needs a second line to move to. Where the platform cannot provide one, it is
    // skipped with the reason, not failed.
    if (second == nullptr) {
        GTEST_SKIP() << "not checked here: " << whyNoSecondLine;
    }
    // The name goes into the list before the window is built anew, so that the new window's port
    // group can offer it.
    ports.push_back(second->portName());
    destroyForm();
    createForm();
    showAndActivate();
    openOnDevice();
    find<TComRadioGroup>("ComRadioGroup")->Refresh();
    LinkRecorder link;
    // Registered after the port was opened, so the events expected below come from the change of
    // port alone.
    form().ComPort().RegisterLink(&link);

    auto* group = find<TComRadioGroup>("ComRadioGroup");
    const auto& items = group->Items();
    const auto at = std::find(items.begin(), items.end(), second->portName()) - items.begin();
    // A name that was not found gives an index equal to the size of the list. Stopping here keeps
    // that index from reaching Button.
    ASSERT_LT(at, static_cast<long>(items.size()));
    group->Button(static_cast<int>(at))->click();

    EXPECT_EQ(link.events, (QStringList{"down", "up"}));
    EXPECT_EQ(form().ComPort().Settings().Port, second->portName());
    EXPECT_TRUE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    // The new line is the one in use.
    form().ComPort().Write("x");
    // Reading the byte at the second device end proves that the connection itself moved, not just
    // the port name in the settings.
    EXPECT_EQ(second->read(1), "x");
    // The recorder is a local and goes away before the fixture's window does; left registered, the
    // port would keep a pointer to a dead object.
    form().ComPort().UnRegisterLink(&link);
}

TEST_F(MainWindowTest, FirstActivationLoadsTheFileOnceAndRefreshesTheSelectors) {
    // The port is written in lower case on purpose, so that the spelling taken from the list can
    // be told apart from the one in the file.
    WriteFileBytes(settingsFile(), "[ComPort]\r\nPort=ttyusb0\r\nBaudRate=19200\r\n");
    showAndActivate();
    EXPECT_EQ(form().ComPort().Settings().BaudRate, br19200);
    EXPECT_EQ(find<TComComboBox>("ComComboBox")->currentText(), "19200");
    // The port group's refresh takes the list's spelling of the port.
    EXPECT_EQ(form().ComPort().Settings().Port, "ttyUSB0");
    EXPECT_EQ(find<TComRadioGroup>("ComRadioGroup")->ItemIndex(), 2);

    // Focus coming back later does not load again.
    WriteFileBytes(settingsFile(), "[ComPort]\r\nBaudRate=300\r\n");
    // A second window takes the activation away, so that the main window can be activated once
    // more. A second load would then bring the rate down from 19200 to 300.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    form().activateWindow();
    ProcessEventsUntil([this] { return form().isActiveWindow(); }, 2000);
    QApplication::processEvents();
    EXPECT_EQ(form().ComPort().Settings().BaudRate, br19200);
}

// Where an older version kept its file elsewhere (the Windows folder), the port's settings come
// from there until the window's own file exists; they are stored to the window's own file only.
TEST_F(MainWindowTest, AnOlderFileIsReadUntilTheOwnFileExistsAndIsNeverWritten) {
    destroyForm();
    const std::string older = "[ComPort]\r\nPort=ttyUSB0\r\nBaudRate=19200\r\n";
    // Set while no window exists, because the window created next has to find this path as the
    // file to load.
    settingsToLoad = dir().path() / "older" / "VextoCom.ini";
    std::filesystem::create_directories(settingsToLoad.parent_path());
    WriteFileBytes(settingsToLoad, older);
    createForm();
    showAndActivate();
    EXPECT_EQ(form().ComPort().Settings().BaudRate, br19200);
    EXPECT_EQ(form().ComPort().Settings().Port, "ttyUSB0");
    form().close();
    destroyForm();
    // Compared byte for byte, so even a rewrite with the same settings in another form would be
    // noticed.
    EXPECT_EQ(ReadFileBytes(settingsToLoad), older);
    const std::string stored = ReadFileBytes(settingsFile());
    EXPECT_NE(stored.find("BaudRate=19200\r\n"), std::string::npos) << stored;
}

TEST_F(MainWindowTest, SettingsDialogReturnRefreshesWithoutReloading) {
    showAndActivate();
    // Written after the settings were loaded, as a marker: if the return from the dialog read the
    // file again, the rate would be 300 instead of the 38400 picked in the dialog.
    WriteFileBytes(settingsFile(), "[ComPort]\r\nBaudRate=300\r\n");
    // The hook has to be in place before the click on Settings, because it plays the user inside
    // the dialog and presses OK.
    TComSetupFrm::ShownHook() = [](TComSetupFrm& dialog) {
        dialog.Combo(0)->setCurrentIndex(dialog.Combo(0)->findText("ttyUSB0"));
        dialog.Combo(1)->setCurrentIndex(dialog.Combo(1)->findText("38400"));
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it for both boxes to complete the imitation of a pick.
        emit dialog.Combo(0)->activated(dialog.Combo(0)->currentIndex());
        emit dialog.Combo(1)->activated(dialog.Combo(1)->currentIndex());
        dialog.OkButton()->click();
    };
    click("Button_Settings");
    // The hook belongs to the class and not to one dialog, so it would otherwise act on dialogs
    // opened later as well.
    TComSetupFrm::ShownHook() = nullptr;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(form().ComPort().Settings().BaudRate, br38400);
    EXPECT_EQ(find<TComComboBox>("ComComboBox")->currentText(), "38400");
    EXPECT_EQ(form().ComPort().Settings().Port, "ttyUSB0");
    EXPECT_EQ(find<TComRadioGroup>("ComRadioGroup")->ItemIndex(), 2);
}

TEST_F(MainWindowTest, ClosingWhileOpenStoresAndFreesThePort) {
    showAndActivate();
    openOnDevice();
    form().close();
    destroyForm();
    const std::string stored = ReadFileBytes(settingsFile());
    EXPECT_NE(stored.find("Port=" + device->portName() + "\r\n"), std::string::npos) << stored;
    // The port was closed with the window: another connection may take it now.
    QtMainThreadPoster poster;
    TComPort again(poster);
    again.SetPort(device->portName());
    EXPECT_NO_THROW(again.Open());
}

TEST_F(MainWindowTest, AWindowThatNeverLoadedStoresNothing) {
    WriteFileBytes(settingsFile(), "[ComPort]\r\nPort=ttyUSB0\r\n");
    form().close();  // never shown, so never activated
    EXPECT_EQ(ReadFileBytes(settingsFile()), "[ComPort]\r\nPort=ttyUSB0\r\n");
}

TEST_F(MainWindowTest, AFailedStoreAtCloseIsShownAndTheWindowClosesAnyway) {
    showAndActivate();
    // A settings "folder" that is a file: nothing can be created below it.
    WriteFileBytes(dir() / "blocker", "");
    MainFormOptions options;
    options.settingsFile = dir() / "blocker" / "VextoCom.ini";
    options.portLister = [this] { return ports; };
    TMainForm other(std::move(options));
    other.show();
    other.activateWindow();
    // The wait matters: a window that has not loaded its settings stores nothing when closed, so
    // no failure would be seen.
    ASSERT_TRUE(ProcessEventsUntil([&] { return other.SettingsLoaded(); }));
    // True means the close was accepted in spite of the failed store; the user is told but not
    // held back.
    EXPECT_TRUE(other.close());
    EXPECT_EQ(errors, QStringList{"Failed to store settings."});
}

TEST_F(MainWindowTest, AReceivedChunkIsHandledWhileAModalBoxIsOpen) {
    showAndActivate();
    openOnDevice();
    bool arrivedInsideTheBox = false;
    // Replaces the fixture's recording of errors for this test, so the outcome is kept in the flag
    // and not in the list.
    SetErrorBoxHook([&](const QString&, const QString&) {
        // What a modal box does: spin an event loop of its own until dismissed.
        device->write("\x41");
        arrivedInsideTheBox =
            ProcessEventsUntil([&] { return find<TextPane>("RecMemo")->Text() == "<AVR_REC:1>"; });
    });
    // The error box of a failing handler: the load of a file that does not exist.
    TMainForm::SetFileDialogRunner([this](QFileDialog&) -> std::optional<QString> {
        return QString::fromStdString((dir() / "missing.txt").string());
    });
    click("LoadButton");
    EXPECT_TRUE(arrivedInsideTheBox);
}

TEST_F(MainWindowTest, ReceptionErrorsShowOneBoxAtATime) {
    showAndActivate();
    // A path of the test's own: the window waits for the departed device to come back.
    const std::string gonePort = (dir() / "ttyUSB0").string();
    int boxesOpen = 0;
    int mostBoxesOpen = 0;
    auto& port = form().ComPort();
    SetErrorBoxHook([&](const QString&, const QString& text) {
        errors << text;
        ++boxesOpen;
        mostBoxesOpen = std::max(mostBoxesOpen, boxesOpen);
        // Only the first box adds further errors; otherwise the boxes shown later would queue new
        // ones in turn.
        if (errors.size() == 1) {
            // The next chunks fail the same way while this box is still open, then the
            // device goes away; the box's own event loop runs what they queue.
            for (int i = 0; i < 3; ++i) {
                port.OnHandOverError(port, EComPort(10, 5));
            }
            port.OnHandOverError(port, EDeviceGone(gonePort));
            port.OnHandOverError(port, EComPort(10, 5));
        }
        // Runs what was queued while this box still counts as open. A second box opened from here
        // would raise the count to 2 and be caught by mostBoxesOpen.
        QApplication::processEvents();
        --boxesOpen;
    });
    // Two errors of one stretch of reception, before the first is shown.
    port.OnHandOverError(port, EComPort(10, 5));
    port.OnHandOverError(port, EComPort(10, 5));
    ASSERT_TRUE(ProcessEventsUntil([&] { return errors.size() == 2; }));
    // One more round lets a surplus box appear before the list is compared. Seven errors are
    // reported up to here, and two boxes are expected: the repeated error once and the departed
    // device once.
    QApplication::processEvents();
    EXPECT_EQ(mostBoxesOpen, 1);
    EXPECT_EQ(errors, (QStringList{"ClearCommError function failed (win error code: 5)",
                                   QString::fromStdString("The device on " + gonePort +
                                                          " was disconnected; the port is closed. "
                                                          "It will be opened again when the "
                                                          "device comes back.")}));
    // Once they are closed, the same error is shown again.
    port.OnHandOverError(port, EComPort(10, 5));
    EXPECT_TRUE(ProcessEventsUntil([&] { return errors.size() == 3; }));
}

TEST_F(MainWindowTest, AnErrorWhileBytesAreHandledLetsReceptionGoOnBehindItsBox) {
    showAndActivate();
    openOnDevice();
    auto& port = form().ComPort();
    // A copy of the window's own handler, which the wrapper below calls first, so the text reaches
    // RecMemo before the failure is raised.
    const TComPort::NotifyCount handle = port.OnRxChar;
    bool failed = false;
    port.OnRxChar = [&](TComPort& sender, int count) {
        handle(sender, count);
        if (!failed) {
            // Set before the throw, so the chunk that arrives behind the box is handled normally:
            // 0x41 adds the first entry and fails, 0x42 adds the second without an error.
            failed = true;
            throw std::runtime_error("The received text could not be shown");
        }
    };
    auto* recMemo = find<TextPane>("RecMemo");
    bool arrivedBehindTheBox = false;
    SetErrorBoxHook([&](const QString&, const QString& text) {
        errors << text;
        // What a modal box does: spin an event loop of its own until it is closed, while the
        // device goes on sending.
        device->write("\x42");
        arrivedBehindTheBox =
            ProcessEventsUntil([&] { return recMemo->Text() == "<AVR_REC:1><AVR_REC:2>"; }, 5000);
    });
    device->write("\x41");
    EXPECT_TRUE(ProcessEventsUntil([&] { return !errors.isEmpty(); }));
    // The exception's text has no full stop at its end; the box shows it with one.
    EXPECT_EQ(errors, QStringList{"The received text could not be shown."});
    EXPECT_TRUE(arrivedBehindTheBox);
    // The wrapper refers to locals of this test, while the port lives on with the fixture's
    // window, so the original handler is put back before they go.
    port.OnRxChar = handle;
}

TEST(StartUp, APortListThatCannotBeReadEndsTheProgramBeforeItsWindow) {
    QString title;
    QString text;
    SetStartupFailureHook([&](const QString& t, const QString& x) {
        title = t;
        text = x;
    });
    MainFormOptions options;
    options.settingsFile = "/nonexistent/VextoCom.ini";
    // The list of ports is the step that fails, with an exception whose message is the second line
    // expected below.
    options.portLister = []() -> std::vector<std::string> { throw EComPort(23, 13); };
    const int exitCode = RunApplication(*qApp, std::move(options));
    // The hook writes into the two local strings, so it is taken out before they go out of scope.
    SetStartupFailureHook(nullptr);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(title, "Anwendungsfehler");
    const QStringList lines = text.split('\n');
    // Stops the test here if the text has another shape, since the second line is accessed by
    // index further down.
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    // Only the start of the line and its closing full stop are compared; what follows "bei" is
    // left open.
    EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(
        "Exception EComPort in Modul " + ProgramFileName("main_window_test") + " bei ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith('.'));
    EXPECT_EQ(lines[1], "Registry error (win error code: 13)");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(),
                             QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
}

}  // namespace
}  // namespace vexto::test
