// The setup dialog's case whose Linux means this system has no twin of.
#include <gtest/gtest.h>

#include "qt/com_controls_fixture.h"

namespace vexto {
namespace {

TEST_F(ComControls, SetupDialogOffersByIdLinksShowsAdaptersAndTakesATypedPath) {
    GTEST_SKIP() << "not checked here: the by-id links and the adapters come from a fake sysfs "
                    "tree; Windows gives its ports no second name";
}

}  // namespace
}  // namespace vexto
