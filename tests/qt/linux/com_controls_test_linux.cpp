// The selectors' and the setup dialog's cases that stand on Linux's own means: the by-id links
// and adapters of a fake sysfs tree, and the line settings read back through termios.
#include <gtest/gtest.h>
#include <termios.h>

#include <QPushButton>
#include <QRadioButton>
#include <cerrno>

#include "qt/com_controls_fixture.h"
#include "support/fake_port_tree.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

using test::TempDir;

// The line settings as the device sees them: the master reads the slave's termios.
termios lineOf(const test::PtyPair& pty) {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.masterFd(), &t), 0);
    return t;
}

TEST_F(ComControls, SetupDialogOffersByIdLinksShowsAdaptersAndTakesATypedPath) {
    test::FakePortTree tree;
    tree.addUsbPort("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    tree.addPlatformPort("ttyS0", "serial8250");
    const PortCatalog catalog = tree.catalog();
    const std::string link =
        (catalog.devRoot / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    const QString ftdi = QStringLiteral("FTDI FT232R USB UART (USB 0403:6001), serial A50285BI");
    listed = {"ttyS0", "ttyUSB0"};
    port.SetPort("ttyS0");

    // The links come after the kernel names; every port shows its adapter; a path is typed.
    const std::string typed = "/dev/pts/77";
    DialogAnswer typeAPath([&](TComSetupFrm& form) {
        TComComboBox& ports = *form.Combo(0);
        EXPECT_EQ(ports.Items(), (std::vector<std::string>{"ttyS0", "ttyUSB0", link}));
        EXPECT_TRUE(ports.isEditable());
        EXPECT_EQ(ports.itemData(0, Qt::ToolTipRole).toString(), "serial8250");
        EXPECT_EQ(ports.itemData(1, Qt::ToolTipRole).toString(), ftdi);
        EXPECT_EQ(ports.itemData(2, Qt::ToolTipRole).toString(), ftdi);
        EXPECT_EQ(ports.toolTip(), "serial8250");  // the current one's
        ports.setEditText(QString::fromStdString(typed));
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister(), nullptr, catalog));
    EXPECT_EQ(port.Settings().Port, typed);

    // The typed path is shown and marked as the port in use; picking the by-id link takes it.
    QString shown;
    QString mark;
    DialogAnswer pickTheLink([&](TComSetupFrm& form) {
        TComComboBox& ports = *form.Combo(0);
        shown = ports.currentText();
        mark = ports.toolTip();
        EXPECT_EQ(ports.currentIndex(), ports.count() - 1);
        choose(ports, 2);
        EXPECT_EQ(ports.toolTip(), ftdi);
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister(), nullptr, catalog));
    EXPECT_EQ(shown.toStdString(), typed);
    EXPECT_TRUE(mark.contains("not in the port list")) << mark.toStdString();
    EXPECT_EQ(port.Settings().Port, link);

    // OK without a change keeps the link, listed as it is.
    DialogAnswer keep([&](TComSetupFrm& form) {
        EXPECT_EQ(form.Combo(0)->currentIndex(), 2);
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister(), nullptr, catalog));
    EXPECT_EQ(port.Settings().Port, link);
}

TEST_F(ComControls, OkWithAPortThatCannotOpenRaisesOnceAndLaterChangesReachTheLine) {
    test::PtyPair pty;
    TempDir dir;
    const std::string missing = (dir.path() / "ttyGone0").string();
    listed = {pty.slavePath(), missing};
    port.SetPort(pty.slavePath());
    port.Open();
    ASSERT_TRUE(port.Connected());

    DialogAnswer answer([&](TComSetupFrm& form) {
        choose(*form.Combo(0), 1);
        choose(*form.Combo(1), indexOf(form.Combo(1)->Items(), "19200"));
        form.OkButton()->click();
    });
    int raised = 0;
    try {
        TComSetupFrm::Execute(port, lister());
    } catch (const EComPort& e) {
        ++raised;
        EXPECT_EQ(e.Code(), 1);
        EXPECT_EQ(e.SystemError(), ENOENT);
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Settings().Port, missing);
    // The failed port stopped the lists after it.
    EXPECT_EQ(port.Settings().BaudRate, br9600);

    // Back on the pty, the main window's selectors reach the line again: the
    // update the dialog began has ended.
    TComComboBox baud(nullptr, lister());
    baud.SetAutoApply(true);
    baud.SetComProperty(cpBaudRate);
    baud.SetComPort(&port);
    TComRadioGroup group(nullptr, lister());
    group.SetAutoApply(true);
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    group.Button(0)->click();
    EXPECT_EQ(port.Settings().Port, pty.slavePath());
    port.Open();
    ASSERT_TRUE(port.Connected());
    termios line = lineOf(pty);
    EXPECT_EQ(cfgetospeed(&line), speed_t(B9600));
    choose(baud, indexOf(baud.Items(), "19200"));
    line = lineOf(pty);
    EXPECT_EQ(cfgetospeed(&line), speed_t(B19200));
    // A pty keeps its own character size and parity, so stop bits stand for the rest.
    port.SetStopBits(sbTwoStopBits);
    EXPECT_NE(lineOf(pty).c_cflag & CSTOPB, 0u);
    port.Close();
}

}  // namespace
}  // namespace vexto
