// The main window's cases that stand on Linux's own places, as this system lacks them.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

namespace vexto::test {
namespace {

TEST_F(MainWindowTest, PortButtonsShowTheirAdapters) {
    GTEST_SKIP() << "not checked here: the adapters come from a fake sysfs tree; Windows names "
                    "them from the machine's own SERIALCOMM key, which a test cannot lay out";
}

TEST(QtOwnState, StaysOutOfTheUsersConfigFolder) {
    GTEST_SKIP() << "not checked here: Qt keeps its dialog state in the registry on Windows, "
                    "not in the XDG folders this checks";
}

}  // namespace
}  // namespace vexto::test
