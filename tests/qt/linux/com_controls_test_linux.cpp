// The setup dialog's case that stands on Linux's own means: the by-id links and adapters of a
// fake sysfs tree.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>

#include "qt/com_controls_fixture.h"
#include "support/fake_port_tree.h"

namespace vexto {
namespace {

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

}  // namespace
}  // namespace vexto
