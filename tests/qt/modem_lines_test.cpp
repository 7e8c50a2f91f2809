// DTR, RTS and the reset pulse from the lamp's menu, seen at the adapter model's modem lines.
#include <QAction>
#include <QSpinBox>

#include "qt/com_led.h"
#include "qt/modem_line_menu.h"
#include "support/adapter_model.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Triggers the actions of the lamp's menu and reads the result at a model of the adapter on the
// same port, so that a change counts only when it arrives at the lines. Refresh brings the items
// into step with the port, and the tests call it after opening the port or changing its flow
// control. The model is built from the fixture's device, which exists by then because the base
// class is constructed first.
class ModemLinesTest : public MainWindowTest {
protected:
    ModemLinesTest() : model(device->portName()) {}

    ModemLineMenu& menu() {
        auto* found = form().ComLed1->findChild<ModemLineMenu*>();
        EXPECT_NE(found, nullptr);
        return *found;
    }
    QAction* item(const char* name) {
        return form().ComLed1->findChild<QAction*>(QString::fromLatin1(name));
    }

    AdapterModel model;  // outlives the window's connection
};

TEST_F(ModemLinesTest, TheItemsSetTheLinesNowAndChangeNoStoredSetting) {
    showAndActivate();
    ASSERT_NE(item("DTR"), nullptr);
    ASSERT_NE(item("RTS"), nullptr);
    EXPECT_EQ(item("ResetDevice")->text(), QStringLiteral("Reset device (pulse DTR)"));
    menu().Refresh();
    EXPECT_FALSE(item("DTR")->isEnabled());  // closed
    openOnDevice();
    // Taken after opening and before the first switch, so that any difference found at the end
    // would come from the menu items.
    const std::string fileBefore = ReadFileBytes(settingsFile());
    const PortSettings settingsBefore = form().ComPort().Settings();
    menu().Refresh();
    ASSERT_TRUE(item("DTR")->isEnabled());
    EXPECT_FALSE(item("DTR")->isChecked());
    EXPECT_FALSE(model.DtrOn());
    EXPECT_FALSE(model.RtsOn());

    item("DTR")->trigger();
    EXPECT_TRUE(model.DtrOn());
    EXPECT_FALSE(model.RtsOn());
    item("RTS")->trigger();
    EXPECT_TRUE(model.RtsOn());
    // A second trigger takes DTR back down while RTS stays up, which shows that the two lines are
    // switched independently.
    item("DTR")->trigger();
    EXPECT_FALSE(model.DtrOn());
    EXPECT_TRUE(model.RtsOn());
    menu().Refresh();
    EXPECT_FALSE(item("DTR")->isChecked());
    EXPECT_TRUE(item("RTS")->isChecked());

    EXPECT_EQ(form().ComPort().Settings().FlowControl, settingsBefore.FlowControl);
    EXPECT_EQ(ReadFileBytes(settingsFile()), fileBefore);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ModemLinesTest, AResetPulsesDtrForItsLengthFromEitherRestingLevel) {
    showAndActivate();
    openOnDevice();
    menu().PulseLength->setValue(30);
    // The pulse is the opposite of the resting level: from off, DTR goes on and back off; from on,
    // it goes off and back on.
    for (const bool rest : {false, true}) {
        SCOPED_TRACE(rest);
        form().ComPort().SetOutputLine(OutputLine::DTR, rest);
        menu().Refresh();  // as the menu opens
        item("ResetDevice")->trigger();
        // Checked without running the event loop, so the first edge has to come from the trigger
        // itself. The return to rest is then waited for.
        EXPECT_EQ(model.DtrOn(), !rest);
        EXPECT_TRUE(menu().Pulsing());
        ASSERT_TRUE(ProcessEventsUntil([&] { return !menu().Pulsing(); }));
        EXPECT_EQ(model.DtrOn(), rest);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ModemLinesTest, ALineTheFlowControlDrivesIsGreyed) {
    showAndActivate();
    openOnDevice();
    TComFlowControl flow = form().ComPort().Settings().FlowControl;
    flow.ControlRTS = rtsHandshake;
    flow.ControlDTR = dtrEnable;
    form().ComPort().SetFlowControlFields(flow);
    menu().Refresh();
    EXPECT_FALSE(item("RTS")->isEnabled());
    EXPECT_TRUE(item("RTS")->isChecked());  // the handshake starts with RTS raised
    EXPECT_TRUE(item("DTR")->isEnabled());
    EXPECT_TRUE(item("DTR")->isChecked());
    flow.ControlDTR = dtrHandshake;
    form().ComPort().SetFlowControlFields(flow);
    menu().Refresh();
    EXPECT_FALSE(item("DTR")->isEnabled());
    // The reset pulses DTR, so it is greyed along with DTR once the handshake drives that line.
    EXPECT_FALSE(item("ResetDevice")->isEnabled());
}

}  // namespace
}  // namespace vexto::test
