/*
 * Checks how a port name is split into protocol, host and port, and how a malformed network name
 * is told apart from a local device name. ParseNetworkPortName gives a result only for a
 * well-formed name, while LooksLikeNetworkPortName already says yes to a malformed one that starts
 * with a known scheme. Running both over the same names pins that difference.
 */
#include "serial/network_port.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

TEST(NetworkPortName, ParsesHostNamesAddressesAndPorts) {
    struct Case {
        const char* name;
        NetworkProtocol protocol;
        const char* host;
        int port;
        // An IPv6 host loses its brackets in host and has them again in where, so "::1" with port
        // 65535 reads "[::1]:65535".
        const char* where;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:7000", NetworkProtocol::Rfc2217, "127.0.0.1", 7000, "127.0.0.1:7000"},
        {"tcp://lab-pi.local:2001", NetworkProtocol::RawTcp, "lab-pi.local", 2001,
         "lab-pi.local:2001"},
        {"RFC2217://[::1]:65535", NetworkProtocol::Rfc2217, "::1", 65535, "[::1]:65535"},
        {"tcp://[fe80::1%eth0]:1/", NetworkProtocol::RawTcp, "fe80::1%eth0", 1, "[fe80::1%eth0]:1"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseNetworkPortName(c.name);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->protocol, c.protocol) << c.name;
        EXPECT_EQ(parsed->host, c.host) << c.name;
        EXPECT_EQ(parsed->port, c.port) << c.name;
        EXPECT_EQ(parsed->where, c.where) << c.name;
        EXPECT_TRUE(LooksLikeNetworkPortName(c.name));
    }
}

TEST(NetworkPortName, RefusesMalformedNamesAndLeavesLocalOnesAlone) {
    // Ports 0 and 65536 lie just outside the accepted range of 1 to 65535.
    for (const char* malformed :
         {"rfc2217://", "tcp://host", "tcp://host:", "tcp://:7000", "tcp://host:0",
          "tcp://host:65536", "tcp://host:70x", "tcp://[::1]7000", "tcp://[::1:7000",
          "tcp://[]:7000", "tcp://ho st:7000", "tcp://h/x:7000", "rfc2217://[::g]:7000"}) {
        EXPECT_FALSE(ParseNetworkPortName(malformed)) << malformed;
        EXPECT_TRUE(LooksLikeNetworkPortName(malformed)) << malformed;
    }
    // "ttyUSB0:1" has a colon and a number but no scheme, so it stays local.
    for (const char* local : {"ttyS1", "/dev/pts/3", "COM2", "tcp", "", "ttyUSB0:1"}) {
        EXPECT_FALSE(ParseNetworkPortName(local)) << local;
        EXPECT_FALSE(LooksLikeNetworkPortName(local)) << local;
    }
}

}  // namespace
}  // namespace vexto
