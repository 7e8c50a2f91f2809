// Opening a port at a server: the case whose server this system has no twin of.
#include <gtest/gtest.h>

#include "qt/port_opening_fixture.h"

namespace vexto::test {
namespace {

TEST_F(PortOpeningTest, ATypedServerPortOpensAndIsOfferedAgainAfterARestart) {
    GTEST_SKIP() << "not checked here: the server is Debian's ser2net in front of a "
                    "pseudo-terminal";
}

}  // namespace
}  // namespace vexto::test
