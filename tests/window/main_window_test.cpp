// The main window driven as a user drives it, with a pseudo-terminal as the device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTimer>

#include "serial/com_led.h"
#include "serial/com_selectors.h"
#include "serial/com_setup_form.h"
#include "support/window_fixture.h"
#include "window/startup.h"
#include "window/text_pane.h"

namespace vexto::test {
namespace {

// Every control is looked up by object name and compared with a fixed table of positions, sizes
// and captions, so renaming or moving one in the window means changing its row here too.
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
        QWidget* widget = find<QWidget>(c.name);
        // A missing control ends the test here, since the checks after it use the pointer.
        ASSERT_NE(widget, nullptr);
        // Geometry is relative to the parent widget. The radio button pc_rec is expected at
        // 408,184 only because it is a sibling of SignalGroup; as a child of that frame, which
        // starts at 392,168, the same spot would read 16,16.
        EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height));
        // A null caption skips the check, while an empty one, as on the bit boxes, demands that
        // the control shows no text.
        if (c.text != nullptr) {
            QString text;
            // QAbstractButton covers push buttons, check boxes and radio buttons alike. Labels and
            // group boxes do not derive from it and need casts of their own, and a widget matching
            // none of the three leaves the text empty.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
            if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
            if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(form().windowTitle(), "Vexto Serial Emulator");
    EXPECT_EQ(form().objectName(), "MainForm");
    EXPECT_EQ(form().pos(), QPoint(191, 108));
    EXPECT_TRUE(find<QCheckBox>("HoldBits")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("HoldSend")->isChecked());
    // The index and the text are checked together, which also pins the place of 9600 in the list
    // of rates.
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
        // A default button would react to Enter pressed elsewhere, and an ampersand in a caption
        // would be taken by Qt as a keyboard shortcut mark.
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->text().contains('&')) << button->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, TabOrderFollowsTheLayout) {
    const QStringList expected = {
        "SignalGroup", "Button_Open", "RecMemo",    "pc_rec",        "pc_send",     "pc_ack",
        "pc_epar",     "pc_eack",     "pc_end",     "Button_Settings", "SendButton", "Bit7",
        "Bit6",        "Bit5",        "Bit4",       "Bit0",          "Bit3",        "Bit2",
        "Bit1",        "Button_SendBits", "HoldBits", "SendMemo",    "HoldSend",    "ComRadioGroup",
        "ComComboBox", "LoadButton",  "SaveButton", "ClearButton",   "CopyButton"};
    QStringList chain;
    QWidget* start = find<QWidget>("SignalGroup");
    QWidget* at = start;
    // Qt links the focus chain into a ring, so the walk ends when it is back at its start.
    // Starting at SignalGroup fixes which name comes first in the result.
    do {
        // The ring also holds widgets that are not in the table, such as inner parts of the
        // controls; they are passed over. A name is noted on its first visit only.
        if (expected.contains(at->objectName()) && !chain.contains(at->objectName())) {
            chain << at->objectName();
        }
        at = at->nextInFocusChain();
    } while (at != start);
    EXPECT_EQ(chain, expected);
}

TEST_F(MainWindowTest, OpenButtonHasTheFirstFocusAndScrollBarsAppearWhenSmall) {
    // The window has to be shown and active first, because QApplication reports a focus widget
    // only for an active window.
    showAndActivate();
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("Button_Open"));
    auto* scroll = form().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The controls reach to 521 across (392 + 129) and 313 down (176 + 137), so a window of 300 by
    // 200 is too small both ways and needs both scroll bars.
    form().resize(300, 200);
    // Lets the pending resize and layout events run before the scroll bars are looked at.
    QApplication::processEvents();
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // Controls keep their place and size when the window changes size.
    EXPECT_EQ(find<QWidget>("CopyButton")->geometry(), QRect(288, 248, 97, 25));
}

}  // namespace
}  // namespace vexto::test
