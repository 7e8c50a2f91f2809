// Opening a port at a server, against Debian's ser2net in front of a pseudo-terminal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "qt/port_opening_fixture.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"

namespace vexto::test {
namespace {

// Against a real ser2net: the port typed into the setup dialog opens once the negotiation is
// done, and the Port box offers it again in the next run.
TEST_F(PortOpeningTest, ATypedServerPortOpensAndIsOfferedAgainAfterARestart) {
    PtyPair board;
    Ser2netServer ser2net(board.slavePath(), {});
    const QString typed = QString::fromStdString(ser2net.portName());
    showAndActivate();
    chooseInSetupDialog([&typed](TComSetupFrm& dialog) { dialog.Combo(0)->setEditText(typed); });
    ASSERT_EQ(form().ComPort().Settings().Port, ser2net.portName());
    click("Button_Open");
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }))
        << errors.join('|').toStdString();
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    EXPECT_FALSE(opening().Busy());
    ASSERT_TRUE(board.writeMaster("\x41z"));
    auto* pane = find<TextPane>("RecMemo");
    EXPECT_TRUE(ProcessEventsUntil([pane] { return pane->Text() == "<AVR_REC:1>z"; }))
        << testing::PrintToString(pane->Text());
    EXPECT_EQ(ReadSettingValue(settingsFile(), "NetworkPorts", "Port1"), ser2net.portName());

    // The next run: another port in Port=, the list from the file alone.
    click("Button_Open");
    form().ComPort().SetPort("ttyS1");
    form().close();
    destroyForm();
    TComSetupFrm::RememberedNetworkPorts().clear();
    createForm();
    showAndActivate();
    std::vector<std::string> offered;
    chooseInSetupDialog([&offered](TComSetupFrm& dialog) {
        for (int i = 0; i < dialog.Combo(0)->count(); ++i) {
            offered.push_back(dialog.Combo(0)->itemText(i).toStdString());
        }
    });
    std::vector<std::string> expected = ports;  // the machine's own first
    expected.push_back(ser2net.portName());
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

}  // namespace
}  // namespace vexto::test
