// The ports at servers the Port box offers again in later runs, kept in the settings file.
#include "settings/network_port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/com_port_error.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

using Ports = std::vector<std::string>;

class NetworkPortList : public ::testing::Test {
protected:
    std::filesystem::path file() const { return m_dir / "VextoCom.ini"; }

private:
    test::TempDir m_dir;
};

TEST_F(NetworkPortList, StoredListComesBackAndEveryOtherLineStays) {
    const std::string before =
        "; mine\r\n[ComPort]\r\nPort=ttyUSB0\r\nBaudRate=115200\r\n"
        "[NetworkPorts]\r\nPort1=tcp://old:1\r\nPort2=rfc2217://gone:2\r\nPort3=tcp://gone:3\r\n"
        "Note=kept\r\n[Link]\r\nReopenWhenBack=0\r\n";
    test::WriteFileBytes(file(), before);
    StoreNetworkPorts(file(), {"rfc2217://lab-pi:2000", "tcp://[::1]:4001"});
    EXPECT_EQ(test::ReadFileBytes(file()),
              "; mine\r\n[ComPort]\r\nPort=ttyUSB0\r\nBaudRate=115200\r\n"
              "[NetworkPorts]\r\nPort1=rfc2217://lab-pi:2000\r\nPort2=tcp://[::1]:4001\r\n"
              "Note=kept\r\n[Link]\r\nReopenWhenBack=0\r\n");
    EXPECT_EQ(LoadNetworkPorts(file()), (Ports{"rfc2217://lab-pi:2000", "tcp://[::1]:4001"}));
    EXPECT_EQ(ReadSettingValue(file(), "ComPort", "Port"), "ttyUSB0");

    // A new file: the section alone.
    std::filesystem::remove(file());
    StoreNetworkPorts(file(), {"tcp://127.0.0.1:3000"});
    EXPECT_EQ(test::ReadFileBytes(file()), "[NetworkPorts]\r\nPort1=tcp://127.0.0.1:3000\r\n");
    EXPECT_EQ(LoadNetworkPorts(std::filesystem::path(file()) += ".missing"), Ports{});
}

TEST_F(NetworkPortList, TheFileIsUntrustedGarbageIsDroppedAndTheBoundHolds) {
    std::string text = "[networkports]\r\n";
    const std::string tooLong = "tcp://" + std::string(300, 'a') + ":1";
    const struct {
        const char* key;
        std::string value;
    } entries[] = {
        {"Port1", "ttyS1"},                       // a local port
        {"PORT2", "rfc2217://lab:2000"},          // key case does not matter
        {"Port3", "tcp://lab"},                   // no port number
        {"Port4", "rfc2217://lab:2000"},          // a repeat
        {"Port5", tooLong},                       // longer than any host name
        {"Port6", "tcp://bad host:1"},            // a blank in the name
        {"Port7", std::string("tcp://a\x01:1")},  // a control byte
        {"Port8", "tcp://[::1]:70000"},           // no such port number
        {"Port9", "\"tcp://quoted:9\""},          // quotes are the file's, not the name's
        {"Port10", ""},
        {"Port0", "tcp://zero:1"},     // numbering starts at 1
        {"Port17", "tcp://beyond:1"},  // beyond the bound
        {"Port05", "tcp://padded:5"},  // not a key the list writes
    };
    for (const auto& e : entries) {
        text += std::string(e.key) + "=" + e.value + "\r\n";
    }
    for (int n = 11; n <= 16; ++n) {
        text += "Port" + std::to_string(n) + "=tcp://h" + std::to_string(n) + ":1\r\n";
    }
    test::WriteFileBytes(file(), text);
    EXPECT_EQ(LoadNetworkPorts(file()),
              (Ports{"rfc2217://lab:2000", "tcp://quoted:9", "tcp://h11:1", "tcp://h12:1",
                     "tcp://h13:1", "tcp://h14:1", "tcp://h15:1", "tcp://h16:1"}));

    // Storing leaves no numbered key that could come back.
    StoreNetworkPorts(file(), {"tcp://one:1"});
    EXPECT_EQ(LoadNetworkPorts(file()), Ports{"tcp://one:1"});
    for (const char* gone : {"Port2", "Port16", "Port17", "Port05"}) {
        EXPECT_EQ(ReadSettingValue(file(), "NetworkPorts", gone), std::nullopt) << gone;
    }
    EXPECT_EQ(ReadSettingValue(file(), "NetworkPorts", "Port0"), "tcp://zero:1");

    // Binary junk reads as no list.
    const char junk[] = "\0\xff[NetworkPorts\0]\n\xfe=\x80";
    test::WriteFileBytes(file(), std::string(junk, sizeof junk - 1));
    EXPECT_EQ(LoadNetworkPorts(file()), Ports{});
}

TEST_F(NetworkPortList, TheMostRecentComesFirstAndAtMostSixteenAreKept) {
    Ports ports;
    for (int n = 1; n <= 20; ++n) {
        ports = WithNetworkPortFirst(std::move(ports), "tcp://h:" + std::to_string(n));
    }
    ASSERT_EQ(ports.size(), kRememberedNetworkPorts);
    EXPECT_EQ(ports.front(), "tcp://h:20");
    EXPECT_EQ(ports.back(), "tcp://h:5");
    ports = WithNetworkPortFirst(std::move(ports), "tcp://h:10");
    EXPECT_EQ(ports.size(), kRememberedNetworkPorts);
    EXPECT_EQ((Ports{ports[0], ports[1], ports[10], ports[11]}),
              (Ports{"tcp://h:10", "tcp://h:20", "tcp://h:11", "tcp://h:9"}));

    StoreNetworkPorts(file(), ports);
    EXPECT_EQ(LoadNetworkPorts(file()), ports);
    // More than the bound given: the first sixteen are written.
    ports.insert(ports.end(), {"tcp://x:1", "tcp://y:2"});
    StoreNetworkPorts(file(), ports);
    EXPECT_EQ(LoadNetworkPorts(file()).size(), kRememberedNetworkPorts);
    EXPECT_EQ(ReadSettingValue(file(), "NetworkPorts", "Port17"), std::nullopt);
}

TEST_F(NetworkPortList, AFileThatCannotBeWrittenFailsAsAStoreOfSettings) {
    std::filesystem::create_directory(file());  // a folder where the file should be
    try {
        StoreNetworkPorts(file(), {"tcp://h:1"});
        FAIL() << "stored into a folder";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.Code(), 16);
    }
}

}  // namespace
}  // namespace vexto
