// Opening a port at a server, against Debian's ser2net in front of a pseudo-terminal and servers
// on POSIX sockets: the line settings set beside the window, and the sends and the setup
// dialog's port change that wait for the open.
#include <arpa/inet.h>
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <thread>

#include "qt/com_selectors.h"
#include "qt/port_opening_fixture.h"
#include "qt/text_pane.h"
#include "serial/com_port.h"
#include "serial/net_socket.h"
#include "settings/settings_file.h"
#include "support/linux/local_socket.h"
#include "support/linux/rfc2217_test_server.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"

namespace vexto::test {
namespace {

// A server in front of a ser2net that takes each connection and answers nothing until the test
// lets it through: from then on it joins its connections to the ser2net, what the client said
// meanwhile first. So a connect ends exactly when the test wants it to.
class HeldRelay {
public:
    explicit HeldRelay(std::uint16_t behind) : m_behind(behind) {
        m_thread = std::thread([this] { run(); });
    }
    ~HeldRelay() {
        m_stop = true;
        wake();
        m_thread.join();
        ::close(m_wake);
    }
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    std::string portName() const { return "rfc2217://" + m_socket.where(); }
    // Connections taken so far, and of those the ones that have ended.
    int taken() const { return m_taken; }
    int ended() const { return m_ended; }
    void letThrough() {
        m_through = true;
        wake();
    }
    // Holds the connections taken from now on.
    void hold() { m_through = false; }

private:
    void wake() {
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(m_wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    void run() {
        while (!m_stop) {
            pollfd p[2] = {{m_socket.fd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0) {
                continue;
            }
            drainWake();
            if ((p[0].revents & POLLIN) == 0) {
                continue;
            }
            const int client = ::accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++m_taken;
            serve(client);
            ::close(client);
            ++m_ended;
        }
    }

    // Holds `client` until let through, then relays until either side ends.
    void serve(int client) {
        std::string early;
        int server = -1;
        char buffer[4096];
        while (!m_stop) {
            if (server < 0 && m_through) {
                server = connectBehind();
                if (server < 0 || !writeAll(server, early)) {
                    break;
                }
            }
            // A descriptor of -1 is left out by poll.
            pollfd p[3] = {{client, POLLIN, 0}, {m_wake, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 3, -1) <= 0) {
                continue;
            }
            drainWake();
            if (p[0].revents != 0) {
                const auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                const std::string_view got(buffer, static_cast<std::size_t>(n));
                if (server < 0) {
                    early.append(got);
                } else if (!writeAll(server, got)) {
                    break;
                }
            }
            if (server >= 0 && p[2].revents != 0) {
                const auto n = ::read(server, buffer, sizeof buffer);
                if (n <= 0 || !writeAll(client, {buffer, static_cast<std::size_t>(n)})) {
                    break;
                }
            }
        }
        if (server >= 0) {
            ::close(server);
        }
    }

    int connectBehind() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_behind);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool writeAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void drainWake() const {
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
    }

    const std::uint16_t m_behind;
    LocalSocket m_socket{8};
    const int m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_through{false};
    std::atomic<int> m_taken{0};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};

// What `board` gets until `count` bytes came, the window's events going on meanwhile.
std::string boardReads(PtyPair& board, std::size_t count) {
    std::string got;
    ProcessEventsUntil([&] {
        got += board.drainMaster();
        return got.size() >= count;
    });
    return got;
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

// A server that completes the negotiation and then answers none of the line settings: the
// window goes on while they wait beside it, and at the open's limit the box of a failed open
// tells why.
TEST_F(PortOpeningTest, AServerSilentAfterTheNegotiationHoldsNothingUpAndFailsTheOpen) {
    Rfc2217TestServer silent(Rfc2217TestServer::Answers::NegotiationOnly);
    showAndActivate();
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    startOpening(silent.portName());
    ASSERT_TRUE(ProcessEventsUntil([&silent] { return silent.requestsReceived() > 0; }));
    expectWindowGoesOnWhileConnecting();

    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors.isEmpty(); }, 15000));
    RecordProperty("failed_after_ms", static_cast<int>(sinceOpen.elapsed()));
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_EQ(errors[0].toStdString(),
              std::string(EComPort(7, NetErrorTimedOut()).what()) + "\n" + silent.where() +
                  ": the server took the connection but did not answer the line settings "
                  "within 5 seconds.");
    EXPECT_FALSE(opening().Busy());
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
}

// The bit rate chosen while the window connects reaches the device behind the server, after
// the one the connect set.
TEST_F(PortOpeningTest, ARateChosenWhileConnectingReachesTheDevice) {
    PtyPair board;
    Ser2netServer ser2net(board.slavePath(), {});
    HeldRelay relay(ser2net.port());
    showAndActivate();
    startOpening(relay.portName());
    ASSERT_TRUE(ProcessEventsUntil([&relay] { return relay.taken() == 1; }));
    auto* rates = find<TComComboBox>("ComComboBox");
    const int at = rates->findText(QStringLiteral("57600"));
    ASSERT_GE(at, 0);
    rates->setCurrentIndex(at);
    emit rates->activated(at);
    ASSERT_EQ(form().ComPort().Settings().BaudRate, br57600);
    EXPECT_TRUE(opening().Busy());

    relay.letThrough();
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }))
        << errors.join('|').toStdString();
    termios2 line{};
    ASSERT_EQ(::ioctl(board.masterFd(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_ospeed, 57600u);
    send("fast");
    EXPECT_EQ(boardReads(board, 4), "fast");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    destroyForm();
}

// A rate chosen while connecting that the server refuses is a refused settings change, not a
// failed open: the box says so, the port stays open at the rate the connect set, and the send
// that waited for the open goes.
TEST_F(PortOpeningTest, ARateRefusedAfterTheConnectLeavesThePortOpenAndTheSendGoes) {
    Rfc2217TestServer server;
    server.refuseRate(57600);
    showAndActivate();
    form().ComPort().SetPort(server.portName());
    unholdSends();
    send("waited");
    ASSERT_TRUE(opening().Busy());
    // In the same turn of the event loop: the open cannot have ended yet.
    auto* rates = find<TComComboBox>("ComComboBox");
    const int at = rates->findText(QStringLiteral("57600"));
    ASSERT_GE(at, 0);
    rates->setCurrentIndex(at);
    emit rates->activated(at);

    ASSERT_TRUE(ProcessEventsUntil([&server] { return server.dataReceived() == "waited"; }))
        << server.dataReceived();
    RunEventsPostedSoFar();
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_EQ(errors[0].toStdString(), EComPort(7, NetErrorInvalid()).what());
    EXPECT_TRUE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    EXPECT_EQ(form().ComPort().Settings().BaudRate, br57600);
    destroyForm();
}

// The sends of a user who does not wait for the connect: Send, Send Bits, a sequence and Send
// again, while the server holds the connect unanswered. None holds the window up, and all go
// once the server answers, in the order given.
TEST_F(PortOpeningTest, SendsWhileConnectingWaitBesideTheWindowAndGoInTheirOrder) {
    PtyPair board;
    Ser2netServer ser2net(board.slavePath(), {});
    HeldRelay relay(ser2net.port());
    showAndActivate();
    form().ComPort().SetPort(relay.portName());
    sequences().AddSequence({"Seq", "send S", 0});
    unholdSends();

    QElapsedTimer clicking;
    clicking.start();
    send("one");
    ASSERT_TRUE(opening().Busy());
    form().SetBitPattern(false, true, false, false, false, false, false, true);  // 'A'
    click("Button_SendBits");
    ASSERT_TRUE(sequences().SendSequence(0));
    send("two");
    RecordProperty("four_sends_took_ms", static_cast<int>(clicking.elapsed()));
    ASSERT_TRUE(ProcessEventsUntil([&relay] { return relay.taken() == 1; }));
    expectWindowGoesOnWhileConnecting();
    EXPECT_EQ(sendPane().Text(), "two");
    EXPECT_EQ(form().GetBitPattern(), 0);  // cleared at the click, as on an open port
    EXPECT_EQ(relay.taken(), 1) << "each send started a connect of its own";

    relay.letThrough();
    EXPECT_EQ(boardReads(board, 8), "oneAStwo");
    EXPECT_TRUE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    // The pane empties once its last text has gone whole, as after a Send on an open port.
    EXPECT_TRUE(ProcessEventsUntil([this] { return sendPane().Text().empty(); }));
    EXPECT_TRUE(ProcessEventsUntil([this] { return sequences().RunningCount() == 0; }));
    EXPECT_EQ(sequences().Message->text(), QString());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    destroyForm();
}

// A refused connect: the box of a failed Open once for all the sends that waited, nothing lost
// of what the user gave (the pane's text, the bit pattern), and the sequence tells why it ended.
TEST_F(PortOpeningTest, SendsWhoseOpenFailsShowOneBoxAndKeepTheUsersInput) {
    const LocalSocket refusing(-1);
    const std::string port = "rfc2217://" + refusing.where();
    showAndActivate();
    form().ComPort().SetPort(port);
    sequences().AddSequence({"Seq", "send S", 0});
    unholdSends();

    send("keep me");
    form().SetBitPattern(false, true, false, false, false, false, false, true);
    click("Button_SendBits");
    ASSERT_TRUE(sequences().SendSequence(0));
    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors.isEmpty(); }));
    ASSERT_TRUE(ProcessEventsUntil([this] { return sequences().RunningCount() == 0; }));
    RunEventsPostedSoFar();

    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].startsWith("Unable to open com port")) << errors[0].toStdString();
    EXPECT_TRUE(
        errors[0].contains("no server listens on " + QString::fromStdString(refusing.where())))
        << errors[0].toStdString();
    EXPECT_EQ(sendPane().Text(), "keep me");
    EXPECT_EQ(form().GetBitPattern(), 0x41);
    EXPECT_TRUE(sequences().Message->text().startsWith(
        "Seq ended: step 1 (send S) failed: Unable to open com port"))
        << sequences().Message->text().toStdString();
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_FALSE(opening().Busy());
}

// Giving up while sends wait drops them: the next open of the same server carries only what is
// sent after it.
TEST_F(PortOpeningTest, GivingUpWhileSendsWaitDropsThem) {
    PtyPair board;
    Ser2netServer ser2net(board.slavePath(), {});
    HeldRelay relay(ser2net.port());
    const GivingUp cases[] = {openPressedAgain(), anotherPortInThePortGroup(), theWindowClosed()};
    for (const GivingUp& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        relay.hold();
        if (!hasForm()) {
            createForm();
        }
        showAndActivate();
        form().ComPort().SetPort(relay.portName());
        sequences().AddSequence({"Seq", "send S", 0});
        unholdSends();
        const int before = relay.taken();
        send("dropped");
        ASSERT_TRUE(sequences().SendSequence(0));
        ASSERT_TRUE(ProcessEventsUntil([&] { return relay.taken() == before + 1; }));

        c.giveUp();
        ASSERT_TRUE(ProcessEventsUntil([&] { return relay.ended() == before + 1; }));
        if (c.windowStays) {
            EXPECT_FALSE(opening().Busy());
            EXPECT_EQ(sendPane().Text(), "dropped");
            EXPECT_TRUE(ProcessEventsUntil([this] { return sequences().RunningCount() == 0; }));
            EXPECT_EQ(sequences().Message->text(), "Seq ended: step 1 (send S) was stopped");
        } else {
            createForm();
            showAndActivate();
        }

        relay.letThrough();
        form().ComPort().SetPort(relay.portName());
        click("Button_Open");
        ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }))
            << errors.join('|').toStdString();
        send("later");
        EXPECT_EQ(boardReads(board, 5), "later");
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        destroyForm();
        board.drainMaster();
    }
}

// A port at a server chosen in the setup dialog while a local port is open: the dialog closes
// the old port and returns at once, and the new port opens once its server answers.
TEST_F(PortOpeningTest, APortChangeInTheSetupDialogConnectsBesideTheWindow) {
    PtyPair board;
    Ser2netServer ser2net(board.slavePath(), {});
    HeldRelay relay(ser2net.port());
    const QString typed = QString::fromStdString(relay.portName());
    showAndActivate();
    openOnDevice();

    QElapsedTimer choosing;
    choosing.start();
    chooseInSetupDialog([&typed](TComSetupFrm& dialog) { dialog.Combo(0)->setEditText(typed); });
    RecordProperty("dialog_took_ms", static_cast<int>(choosing.elapsed()));
    ASSERT_EQ(form().ComPort().Settings().Port, relay.portName());
    ASSERT_TRUE(opening().Busy());
    ASSERT_TRUE(ProcessEventsUntil([&relay] { return relay.taken() == 1; }));
    expectWindowGoesOnWhileConnecting();

    relay.letThrough();
    ASSERT_TRUE(ProcessEventsUntil([this] { return form().ComPort().Connected(); }))
        << errors.join('|').toStdString();
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
    send("net");
    EXPECT_EQ(boardReads(board, 3), "net");
    EXPECT_EQ(device->drain(), "");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    destroyForm();
}

}  // namespace
}  // namespace vexto::test
