// vexto-term --list over a fake sysfs and /dev: the ports with the adapters the window's port
// list shows on hovering.
#include <gtest/gtest.h>

#include "ports/linux/port_list_linux.h"
#include "support/fake_port_tree.h"
#include "term_session.h"

namespace vexto::term {
namespace {

// Builds a fake device tree and checks the text of the port list line by line. The expected text
// is made from the same catalog that PortListText gets, so the test fixes the order and the
// padding and leaves most of the adapter wording to the catalog.
TEST(PortListTest, ShowsEachPortWithItsAdapterThenTheLinksThatStay) {
    test::FakePortTree tree;
    tree.addPlatformPort("ttyS0", "serial8250");
    tree.addUsbPort("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3",
                    "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    tree.addUsbPort("ttyACM0", "2341", "0043", "", "", "");
    const std::vector<std::string> ports = SysfsPortLister(tree.sysfsRoot())();
    const PortCatalog catalog = tree.catalog();
    const std::string link = catalog.Links().at(0);
    // The link is the longest name here, so the column is its length plus two spaces; ttyS0 is
    // padded with width - 5.
    const std::size_t width = link.size() + 2;
    std::string expected;
    for (const std::string& name :
         {std::string("ttyACM0"), std::string("ttyS0"), std::string("ttyUSB0"), link}) {
        const std::string adapter = catalog.Adapter(name);
        ASSERT_FALSE(adapter.empty()) << name;
        expected += name + std::string(width - name.size(), ' ') + adapter + "\n";
    }
    EXPECT_EQ(PortListText(ports, catalog), expected);
    EXPECT_NE(expected.find("FT232R USB UART"), std::string::npos) << expected;
    EXPECT_EQ(PortListText({}, test::FakePortTree().catalog()), "");
}

}  // namespace
}  // namespace vexto::term
