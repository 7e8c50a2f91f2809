// The window as the program makes it, with the settings file where this machine keeps it,
// against the simulated device: open, a sent line, Send Bits, a Sequences key, and the settings
// stored at close. scripts/windows-test runs it under Wine on Wine's X11 driver with the device
// on COM9 (VEXTO_TEST_SIM_PORT); elsewhere it starts the simulated device itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/private_home.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RealWindowTest, OpenSendSendBitsASequenceKeyAndTheSettingsStoredAtClose) {
    // A home of its own: the settings file is the machine's, and other tests run meanwhile.
    UsePrivateHome();
    QProcess sim;
    std::string port;
    if (const char* named = std::getenv("VEXTO_TEST_SIM_PORT")) {
        port = named;
    } else if (std::string(VEXTO_SIM_PROGRAM).empty()) {
        GTEST_SKIP() << "not checked here: no simulated device on a port "
                        "(VEXTO_TEST_SIM_PORT)";
    } else {
        port = StartSimulatedDevice(sim, VEXTO_SIM_PROGRAM);
        ASSERT_FALSE(port.empty());
    }
    QStringList errors;
    SetErrorBoxHook([&](const QString&, const QString& text) { errors << text; });

    // Where this machine keeps the file: only the port and one key, so that what the close
    // writes is told apart from what was there.
    const std::filesystem::path settings = SettingsFilePath();
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary)
        << "[ComPort]\r\nPort=" << port << "\r\n[Sequences]\r\nCount=1\r\n"
        << "Sequence1=Rec5|F2|send pc_rec:5\r\n";

    auto form = std::make_unique<TMainForm>(MainFormOptions::ForThisMachine());
    form->show();
    form->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->SettingsLoaded(); }))
        << "the window was never activated";
    ASSERT_EQ(form->ComPort().Settings().Port, port);

    form->findChild<QPushButton*>(QStringLiteral("Button_Open"))->click();
    ASSERT_TRUE(form->ComPort().Connected()) << errors.join('|').toStdString();

    // Two lines go out without their line break; the device echoes the text and answers.
    QTest::mouseClick(form->SendMemo, Qt::LeftButton);
    QTest::keyClicks(form->SendMemo, QStringLiteral("xyz"));
    QTest::keyClick(form->SendMemo, Qt::Key_Return);
    QTest::keyClicks(form->SendMemo, QStringLiteral("AB"));
    form->SendButton->click();
    std::string expected = "xyz<AVR_REC:1><AVR_REC:2>";
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->RecMemo->Text() == expected; }))
        << form->RecMemo->Text();

    // pc_rec with bit 1 is 0xC2; the device answers 0x42.
    form->pc_rec->click();
    form->Bit1->click();
    form->Button_SendBits->click();
    expected += "<AVR_REC:2>";
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->RecMemo->Text() == expected; }))
        << form->RecMemo->Text();

    // The key of a sequence from the settings file.
    QTest::keyClick(form->SendMemo, Qt::Key_F2);
    expected += "<AVR_REC:5>";
    EXPECT_TRUE(ProcessEventsUntil([&] { return form->RecMemo->Text() == expected; }))
        << form->RecMemo->Text();

    EXPECT_TRUE(form->close());
    form.reset();
    SetErrorBoxHook(nullptr);
    const std::string stored = fileText(settings);
    EXPECT_NE(stored.find("Port=" + port + "\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("BaudRate="), std::string::npos) << stored;
    EXPECT_NE(stored.find("Sequence1=Rec5|F2|send pc_rec:5"), std::string::npos) << stored;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

}  // namespace
}  // namespace vexto::test
