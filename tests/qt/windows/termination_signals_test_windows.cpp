// Ctrl+C and Ctrl+Break, whose handlers the system runs on a thread of its own, in the test's
// own process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "qt/termination_signals.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Runs the process's control handlers for `type` as the console host does.
void deliver(DWORD type) {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(routine, nullptr);
    const HANDLE handlers = ::CreateThread(
        nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(type)), 0, nullptr);
    ASSERT_NE(handlers, nullptr);
    ::WaitForSingleObject(handlers, INFINITE);
    ::CloseHandle(handlers);
}

TEST(TerminationSignalsTest, EachEndRequestReachesTheMainThreadAndTheProcessGoesOn) {
    for (const DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        SCOPED_TRACE(type);
        int calls = 0;
        const TerminationSignals ends([&] { ++calls; });
        deliver(type);
        ASSERT_TRUE(ProcessEventsUntil([&] { return calls == 1; }));
    }
}

TEST(TerminationSignalsDeathTest, ASecondRequestDuringTheCloseEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TerminationSignals ends([] {
                // The window is closing when the second request comes.
                deliver(CTRL_C_EVENT);
                std::exit(3);  // only reached if the second request did not end the process
            });
            deliver(CTRL_BREAK_EVENT);
            ProcessEventsUntil([] { return false; });
            std::exit(4);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vexto::test
