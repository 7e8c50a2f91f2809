/*
 * Checks how a PortCatalog names the adapter behind a port and lists the by-id links. Both tests
 * add ports to a FakePortTree first and take the catalog afterwards, so lookups run against the
 * tree's roots and not the machine's own ports.
 */
#include <gtest/gtest.h>

#include "ports/port_list.h"
#include "support/fake_port_tree.h"

namespace vexto {
namespace {

using test::FakePortTree;

TEST(PortCatalog, NamesTheAdapterBehindKernelNamesAndLinksAlike) {
    FakePortTree tree;
    tree.addUsbPort("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // With vendor, product and serial empty, the expected text shrinks from "FTDI ... (USB
    // 0403:6001), serial ..." to just "USB 2341:0043".
    tree.addUsbPort("ttyACM0", "2341", "0043", "", "", "");
    tree.addPlatformPort("ttyS0", "serial8250");
    const PortCatalog catalog = tree.catalog();
    const std::string ftdi = "FTDI FT232R USB UART (USB 0403:6001), serial A50285BI";
    const struct {
        std::string port;
        std::string adapter;
    } cases[] = {
        {"ttyUSB0", ftdi},
        {(catalog.devRoot / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(),
         ftdi},
        {"ttyACM0", "USB 2341:0043"},  // an adapter without strings still shows its ids
        {"ttyS0", "serial8250"},
        {"ttyS7", ""},                                           // not in sysfs
        {(catalog.devRoot / "serial/by-id/gone").string(), ""},  // a dangling path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(catalog.Adapter(c.port), c.adapter);
    }
}

TEST(PortCatalog, ListsTheByIdLinksAsFullPathsInOrderAndNoneWithoutTheFolder) {
    FakePortTree tree;
    // The b link is added before the a link, so an answer in the order of adding would fail.
    tree.addUsbPort("ttyUSB1", "1a86", "7523", "", "USB Serial", "", "usb-b-port0");
    tree.addUsbPort("ttyUSB0", "0403", "6001", "FTDI", "", "", "usb-a-port0");
    const PortCatalog catalog = tree.catalog();
    EXPECT_EQ(catalog.Links(),
              (std::vector<std::string>{(catalog.devRoot / "serial/by-id/usb-a-port0").string(),
                                        (catalog.devRoot / "serial/by-id/usb-b-port0").string()}));
    // Nothing exists below devRoot / "none", and Links() must answer with an empty list, not an
    // exception.
    EXPECT_TRUE((PortCatalog{catalog.sysfsRoot, catalog.devRoot / "none"}.Links().empty()));
}

}  // namespace
}  // namespace vexto
