// The signals that ask the program to end, raised in the test's own process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "qt/termination_signals.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

TEST(TerminationSignalsTest, EachEndSignalReachesTheMainThreadAndTheProcessGoesOn) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        int calls = 0;
        {
            const TerminationSignals ends([&] { ++calls; });
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_TRUE(ProcessEventsUntil([&] { return calls == 1; }));
        }
        // Gone with the object: the handling from before comes back.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, before.sa_handler);
    }
}

TEST(TerminationSignalsDeathTest, ASecondSignalDuringTheCloseEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TerminationSignals ends([] {
                // The window is closing when the second request comes.
                ::raise(SIGINT);
                std::exit(3);  // only reached if the second signal did not end the process
            });
            ::raise(SIGTERM);
            ProcessEventsUntil([] { return false; });
            std::exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace vexto::test
