// The selectors' and the setup dialog's cases whose Linux means this system has no twin of.
#include <gtest/gtest.h>

#include "qt/com_controls_fixture.h"

namespace vexto {
namespace {

TEST_F(ComControls, SetupDialogOffersByIdLinksShowsAdaptersAndTakesATypedPath) {
    GTEST_SKIP() << "not checked here: the by-id links and the adapters come from a fake sysfs "
                    "tree; Windows gives its ports no second name";
}

TEST_F(ComControls, OkWithAPortThatCannotOpenRaisesOnceAndLaterChangesReachTheLine) {
    GTEST_SKIP() << "not checked here: the line settings are read back through termios on a "
                    "pseudo-terminal";
}

}  // namespace
}  // namespace vexto
