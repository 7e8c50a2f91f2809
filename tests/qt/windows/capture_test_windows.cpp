// The capture's case whose Linux fixture this system has no twin of.
#include <gtest/gtest.h>

#include "qt/capture_fixture.h"

namespace vexto::test {
namespace {

TEST_F(CaptureTest, AFullDiskGivesOneBoxAndReceptionGoesOn) {
    GTEST_SKIP() << "not checked here: a full disk is made with a file size limit (setrlimit)";
}

}  // namespace
}  // namespace vexto::test
