// Opening a port at a server holds the window up at no point: the connect and its negotiation
// run beside it, and every way of giving up ends them at once, with nothing coming late.
#include "qt/port_opening.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>

#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/linux/local_socket.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// A server that takes connections (the kernel's queue does that for it) and never answers.
class SilentServer {
public:
    std::string portName() const { return "rfc2217://" + m_socket.where(); }

    // Takes the next connection; -1 when none came within `ms`.
    int accept(int ms) const {
        pollfd p{m_socket.fd(), POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 ? ::accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC)
                                      : -1;
    }

    // Reads what the client sends until it closes; whether it closed within `ms`.
    static bool waitForEnd(int client, int ms) {
        QElapsedTimer timer;
        timer.start();
        char buffer[256];
        for (;;) {
            const auto left = ms - static_cast<int>(timer.elapsed());
            pollfd p{client, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) != 1) {
                return false;
            }
            if (::read(client, buffer, sizeof buffer) <= 0) {
                return true;
            }
        }
    }

private:
    LocalSocket m_socket{8};
};

// Runs every event posted so far, and those they post in turn before it.
void RunEventsPostedSoFar() {
    bool reached = false;
    QTimer::singleShot(0, qApp, [&reached] { reached = true; });
    ASSERT_TRUE(ProcessEventsUntil([&reached] { return reached; }));
}

class PortOpeningTest : public MainWindowTest {
protected:
    PortOpening& opening() { return *form().findChild<PortOpening*>(); }

    // Presses Open on `port` and shows that the window handles events while it connects.
    void startOpening(const std::string& port) {
        form().ComPort().SetPort(port);
        click("Button_Open");
        ASSERT_TRUE(opening().Busy());
        bool ticked = false;
        QTimer::singleShot(1, &form(), [&ticked] { ticked = true; });
        ASSERT_TRUE(ProcessEventsUntil([&ticked] { return ticked; }));
        EXPECT_TRUE(opening().Busy()) << "the timer ran only after the connect";
        EXPECT_FALSE(form().ComPort().Connected());
        EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
    }

    void chooseInSetupDialog(const std::function<void(TComSetupFrm&)>& choose) {
        TComSetupFrm::ShownHook() = [choose](TComSetupFrm& dialog) {
            choose(dialog);
            dialog.OkButton()->click();
        };
        click("Button_Settings");
        TComSetupFrm::ShownHook() = nullptr;
    }

    SilentServer server;
};

TEST_F(PortOpeningTest, EveryWayOfGivingUpEndsTheConnectAtOnceAndNothingComesLate) {
    struct Case {
        const char* what;
        std::function<void()> giveUp;
        bool windowStays;
    };
    const Case cases[] = {
        {"Open pressed again", [this] { click("Button_Open"); }, true},
        {"another port in the setup dialog",
         [this] {
             chooseInSetupDialog([](TComSetupFrm& dialog) {
                 auto* ports = dialog.Combo(0);
                 ports->setCurrentIndex(ports->findText(QStringLiteral("ttyUSB0")));
                 emit ports->activated(ports->currentIndex());
             });
         },
         true},
        {"another port in the port group",
         [this] {
             auto* group = find<TComRadioGroup>("ComRadioGroup");
             const auto& items = group->Items();
             const auto at = std::find(items.begin(), items.end(), "ttyUSB0") - items.begin();
             group->Button(static_cast<int>(at))->click();
         },
         true},
        {"the window closed and gone",
         [this] {
             form().close();
             destroyForm();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        if (!hasForm()) {
            createForm();
        }
        showAndActivate();
        startOpening(server.portName());
        const int client = server.accept(10000);
        ASSERT_GE(client, 0);

        QElapsedTimer sinceGivingUp;
        sinceGivingUp.start();
        c.giveUp();
        if (c.windowStays) {
            EXPECT_FALSE(opening().Busy());
        }
        // The connection ends well before the negotiation's own limit of 5 s would end it.
        EXPECT_TRUE(SilentServer::waitForEnd(client, 4000));
        RecordProperty("ended_after_ms", static_cast<int>(sinceGivingUp.elapsed()));
        ::close(client);
        RunEventsPostedSoFar();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        if (c.windowStays) {
            EXPECT_FALSE(form().ComPort().Connected());
            EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
            destroyForm();
        }
    }
}

TEST_F(PortOpeningTest, AServerThatNeverAnswersTimesOutWithTheBoxOfAFailedOpen) {
    showAndActivate();
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    startOpening(server.portName());
    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors.isEmpty(); }, 15000));
    RecordProperty("timed_out_after_ms", static_cast<int>(sinceOpen.elapsed()));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Unable to open com port")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromStdString(
        server.portName().substr(10) + ": timed out; no answer within 5 seconds.")))
        << errors[0].toStdString();
    EXPECT_FALSE(opening().Busy());
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
}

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
