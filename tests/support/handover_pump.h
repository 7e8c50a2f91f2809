#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "serial/main_thread_poster.h"

namespace vexto::test {

/// Plays the main thread's event loop for a connection: Post() queues the
/// work from any thread, and the test runs it on its own thread when it
/// chooses, so it can also hold the "main thread" busy.
class HandOverPump : public IMainThreadPoster {
public:
    void Post(std::function<void()> work) override;

    /// Runs the work queued now; returns how many items ran.
    std::size_t RunPending();
    /// Runs work as it arrives until `done` holds; false when the timeout passes first.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits, running nothing, until at least one item is queued.
    bool WaitForPosted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t Queued() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

}  // namespace vexto::test
