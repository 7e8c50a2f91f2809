/*
 * Collects work from other threads in a queue under one mutex and runs it on the thread that calls
 * RunPending or RunUntil.
 */
#include "support/handover_pump.h"

#include <utility>

namespace vexto::test {

void HandOverPump::Post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_posted.notify_all();
}

std::size_t HandOverPump::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole queue lets the work run without the mutex, so an item may call Post()
        // itself; what it posts waits for the next batch.
        batch.swap(m_queue);
    }
    for (auto& work : batch) {
        work();
    }
    return batch.size();
}

bool HandOverPump::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RunPending();
        if (done()) {
            return true;
        }
        std::unique_lock lock(m_mutex);
        // Wake at least now and then: `done` may turn true without a post.
        const auto wakeAt =
            std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        m_posted.wait_until(lock, wakeAt, [this] { return !m_queue.empty(); });
        // Work still queued at the deadline gets one more round before done() decides; the mutex
        // is released first, since done() may call Queued().
        if (std::chrono::steady_clock::now() >= end && m_queue.empty()) {
            lock.unlock();
            return done();
        }
    }
}

bool HandOverPump::WaitForPosted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [this] { return !m_queue.empty(); });
}

std::size_t HandOverPump::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

}  // namespace vexto::test
