#include "serial/com_session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <utility>

#include "serial/com_port.h"
#include "serial/serial_device.h"

namespace vexto {

namespace {

// The most received bytes held for the main thread. At this bound the
// watcher stops taking bytes from the line, so that flow control holds the
// device back instead of memory growing without end.
constexpr std::size_t kReceiveQueueBound = TComPort::kReceiveQueueLimit;
// The most bytes one read of the watcher asks the line for.
constexpr std::size_t kReadChunk = 64 * 1024;

TComEvents unite(TComEvents a, TComEvents b) {
    for (int e = evRxChar; e <= evRx80Full; ++e) {
        if (b.contains(static_cast<TComEvent>(e))) {
            a.insert(static_cast<TComEvent>(e));
        }
    }
    return a;
}

// The watcher: takes received bytes from the line into the session's queue
// and hands event sets to the main thread. It never waits for the main
// thread, so reading the line and handling the previous batch overlap, and
// close can always join it.
class Watcher {
public:
    Watcher(PortSession& s, std::weak_ptr<PortSession> self) : m_s(s), m_self(std::move(self)) {}

    void Run() {
        for (;;) {
            bool wantBytes = false;
            if (!beforeWait(wantBytes)) {
                return;
            }
            const WaitResult found = m_s.device->WaitForEvents(m_s.mask, wantBytes);
            if (found.stopped) {
                return;
            }
            TComEvents events = found.events;
            bool gone = found.gone;
            if (found.readable && wantBytes) {
                readLine(events, gone);
            }
            if (!handOver(events, gone)) {
                return;
            }
            if (gone) {
                // The main thread closes the port now; polling a dead descriptor would only spin.
                m_s.device->WaitForStop();
                return;
            }
        }
    }

private:
    // Whether to go on; `wantBytes` tells whether the wait takes received bytes.
    bool beforeWait(bool& wantBytes) {
        std::lock_guard lock(m_s.mutex);
        if (m_s.stopRequested) {
            return false;
        }
        m_s.full = m_s.watcherReads && m_s.received.Size() >= kReceiveQueueBound;
        wantBytes = m_s.watcherReads && !m_s.paused && !m_s.full;
        return true;
    }

    // Room in the queue for one read; 0 while paused or at the bound.
    std::size_t room() {
        std::lock_guard lock(m_s.mutex);
        if (m_s.paused || m_s.received.Size() >= kReceiveQueueBound) {
            return 0;
        }
        return std::min(kReceiveQueueBound - m_s.received.Size(), kReadChunk);
    }

    // Takes what the line holds into the queue, noting the events it raises.
    void readLine(TComEvents& events, bool& gone) {
        for (;;) {
            const std::size_t space = room();
            if (space == 0) {
                return;
            }
            const long n = m_s.device->TakeReceived(m_buffer.get(), space);
            if (n < 0) {
                gone = true;
                return;
            }
            if (n == 0) {
                return;
            }
            queueReceived(static_cast<std::size_t>(n), events);
            // A short read has most likely emptied the line; the next wait
            // tells, one call cheaper than a read that finds nothing. After a
            // hang-up the line is read until it has nothing left.
            if (static_cast<std::size_t>(n) < space && !gone) {
                return;
            }
        }
    }

    void queueReceived(std::size_t n, TComEvents& events) {
        const auto arrival = std::chrono::system_clock::now();
        std::lock_guard lock(m_s.mutex);
        m_s.received.Append(std::string_view(m_buffer.get(), n), arrival);
        if (m_s.mask.contains(evRxChar)) {
            events.insert(evRxChar);
        }
        if (m_s.rx80Mark > 0 && m_s.received.Size() >= m_s.rx80Mark &&
            m_s.mask.contains(evRx80Full)) {
            events.insert(evRx80Full);
        }
    }

    // Adds what was found to the pending set and posts a hand-over when none
    // is queued or running; false once close has asked the watcher to stop.
    bool handOver(TComEvents events, bool gone) {
        bool post = false;
        {
            std::lock_guard lock(m_s.mutex);
            if (m_s.stopRequested) {
                return false;
            }
            m_s.pending = unite(m_s.pending, events);
            m_s.goneFound = m_s.goneFound || gone;
            post = m_s.NeedsPost();
        }
        if (post) {
            if (auto session = m_self.lock()) {
                PortSession::PostHandOver(session);
            }
        }
        return true;
    }

    PortSession& m_s;
    std::weak_ptr<PortSession> m_self;
    const std::unique_ptr<char[]> m_buffer{new char[kReadChunk]};
};

}  // namespace

PortSession::~PortSession() = default;

void PortSession::StartWatcher(const std::shared_ptr<PortSession>& self) {
    PortSession* s = self.get();
    s->watcher =
        std::thread([s, weak = std::weak_ptr<PortSession>(self)] { Watcher(*s, weak).Run(); });
}

void PortSession::StopWatcher() {
    {
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    device->RequestStop();
    watcher.join();
}

bool PortSession::NeedsPost() {
    if ((pending.empty() && !goneFound) || handOver != HandOver::Idle || stopRequested) {
        return false;
    }
    handOver = HandOver::Posted;
    return true;
}

void PortSession::PostHandOver(const std::shared_ptr<PortSession>& self) {
    std::weak_ptr<PortSession> weak = self;
    self->poster->Post([weak] {
        if (auto session = weak.lock(); session && session->owner) {
            session->owner->RunPendingHandOver();
        }
    });
}

void PortSession::RunHandOver(const std::shared_ptr<PortSession>& self,
                              const std::function<void(TComEvents, bool)>& handle) {
    PortSession& s = *self;
    TComEvents events;
    bool gone = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.handOver == HandOver::Running) {
            return;
        }
        if (s.pending.empty() && !s.goneFound) {
            s.handOver = HandOver::Idle;
            return;
        }
        events = std::exchange(s.pending, TComEvents());
        gone = std::exchange(s.goneFound, false);
        s.handOver = HandOver::Running;
    }
    struct EndRun {
        const std::shared_ptr<PortSession>& self;
        ~EndRun() {
            bool post = false;
            {
                std::lock_guard lock(self->mutex);
                self->handOver = HandOver::Idle;
                post = self->NeedsPost();
            }
            if (post) {
                PostHandOver(self);
            }
        }
    } endRun{self};
    handle(events, gone);
}

int PortSession::QueuedCount() {
    if (!watcherReads) {
        return device->QueuedCount();
    }
    std::lock_guard lock(mutex);
    return static_cast<int>(std::min<std::size_t>(received.Size(), INT_MAX));
}

}  // namespace vexto
