#include "serial/device_engine.h"

#include <algorithm>

#include "serial/com_port_error.h"

namespace vexto {

namespace {

constexpr std::int64_t kMinUs = 1'000;
constexpr std::int64_t kMaxUs = 100'000;
// What a UART's transmit FIFO may still hold once the driver's queue is empty, for the length
// of one sleep while it empties.
constexpr std::size_t kUartFifoEstimate = 16;

}  // namespace

std::chrono::microseconds DrainPollInterval(std::size_t queued, std::int64_t bitsPerSecond,
                                            const WriteDeadline& deadline,
                                            std::chrono::steady_clock::time_point now) {
    // Bounded first, so that no queue size can overflow the product.
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(queued, 1u << 30));
    const std::int64_t lineUs = bytes * 10 * 1'000'000 / std::max<std::int64_t>(bitsPerSecond, 1);
    auto wait = std::chrono::microseconds(std::clamp(lineUs, kMinUs, kMaxUs));
    if (deadline) {
        wait =
            std::min(wait, std::max(std::chrono::microseconds(0),
                                    std::chrono::ceil<std::chrono::microseconds>(*deadline - now)));
    }
    return wait;
}

WriteDeadline WriteDeadlineFor(const TComTimeouts& timeouts, std::size_t bytes,
                               std::chrono::steady_clock::time_point start) {
    const std::int64_t totalMs =
        std::int64_t{timeouts.WriteTotalConstant} +
        std::int64_t{timeouts.WriteTotalMultiplier} * static_cast<std::int64_t>(bytes);
    if (totalMs <= 0) {
        return std::nullopt;
    }
    return start + std::chrono::milliseconds(totalMs);
}

void NoteModemLineEvents(const ModemLines& before, const ModemLines& now, TComEvents mask,
                         TComEvents& events) {
    auto note = [&](bool changed, TComEvent e) {
        if (changed && mask.contains(e)) {
            events.insert(e);
        }
    };
    note(now.cts != before.cts, evCTS);
    note(now.dsr != before.dsr, evDSR);
    note(now.rlsd != before.rlsd, evRLSD);
    note(now.ring && !before.ring, evRing);
}

void WriteEngine::SetLine(std::int64_t bitsPerSecond, bool softwareFlow) {
    m_bitsPerSecond.store(bitsPerSecond, std::memory_order_relaxed);
    m_softwareFlow.store(softwareFlow, std::memory_order_relaxed);
}

int WriteEngine::Write(std::string_view bytes) {
    const WriteDeadline deadline =
        WriteDeadlineFor(m_timeouts, bytes.size(), std::chrono::steady_clock::now());
    return static_cast<int>(writeAll(bytes, deadline, false));
}

std::size_t WriteEngine::WriteUnlessCancelled(std::string_view bytes,
                                              const WriteDeadline& deadline) {
    return writeAll(bytes, deadline, true);
}

std::size_t WriteEngine::writeAll(std::string_view bytes, const WriteDeadline& deadline,
                                  bool cancellable) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (cancelled(cancellable)) {
            return abandonCancelled(done);
        }
        const LineOutput::Handed handed =
            m_output.WriteSome(bytes.substr(done), deadline, cancellable);
        done += handed.taken;
        LineOutput::WaitEnd end = handed.end;
        if (handed.taken == 0 && end == LineOutput::WaitEnd::Ready) {
            end = m_output.WaitWritable(deadline, cancellable);
        }
        if (end == LineOutput::WaitEnd::TimedOut) {
            abandonTimedOut();
        }
        if (end == LineOutput::WaitEnd::Cancelled) {
            return abandonCancelled(done);
        }
    }
    if (!waitUntilSent(deadline, cancellable)) {
        return abandonCancelled(done);
    }
    if (!bytes.empty()) {
        m_output.AllSent();
    }
    return done;
}

// A write is complete when its bytes have left the driver's output queue, not when the queue
// took them: close would otherwise throw them away. False when a cancel cut the wait short.
bool WriteEngine::waitUntilSent(const WriteDeadline& deadline, bool cancellable) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        std::size_t queued = m_output.OutputQueued();
        if (queued == 0) {
            // A UART's own FIFO may still be sending the last bytes; close would then put the
            // old line settings back under them.
            if (!m_output.TransmitterBusy()) {
                return true;
            }
            queued = kUartFifoEstimate;
        }
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
            abandonTimedOut();
        }
        const auto sleep = DrainPollInterval(
            queued, m_bitsPerSecond.load(std::memory_order_relaxed), deadline, now);
        if (!m_output.SleepUnlessCancelled(sleep, cancellable)) {
            return false;
        }
    }
}

// A cancelled write: what the driver still holds is thrown away, and what had left the line
// before counts as sent.
std::size_t WriteEngine::abandonCancelled(std::size_t handedOver) {
    // Output is held while the queue is counted and thrown away, so that nothing leaves between
    // the two and is sent without being counted. A driver that keeps sending from a buffer of
    // its own while held still lets a few bytes through.
    const bool held = !m_softwareFlow.load(std::memory_order_relaxed) && m_output.HoldOutput(true);
    std::size_t queued = 0;
    try {
        queued = m_output.OutputQueued();
    } catch (const EComPort&) {
        // A driver that cannot count its queue any more has nothing left to send.
    }
    m_output.FlushOutput();
    if (held) {
        m_output.HoldOutput(false);
    }
    return handedOver - std::min(handedOver, queued);
}

// The deadline of a write has passed: what the driver still holds is thrown away, as the
// original platform cancels the rest of a write.
void WriteEngine::abandonTimedOut() {
    m_output.FlushOutput();
    throw EComPort(2, m_output.TimedOutError());
}

}  // namespace vexto
