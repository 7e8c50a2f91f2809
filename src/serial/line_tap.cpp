/*
 * Puts a wrapper around an open serial device so that a tap can follow the bytes sent and
 * received. Calls pass straight to the inner device; reads and writes also report to the tap that
 * the shared slot holds at that moment. A write is bracketed by a stamp taken before the inner
 * call and handed back after it with the bytes that went out, while received bytes are reported
 * once they are in.
 */
#include "serial/line_tap.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "serial/serial_device.h"

namespace vexto {

// Once this returns, no call into the previous tap is still running, so its owner may destroy it.
void LineTapSlot::Set(ILineTap* tap) {
    m_tap.store(tap, std::memory_order_seq_cst);
    // Store and load are both sequentially consistent: with weaker orders this load could see 0
    // before the new pointer is visible to a thread just entering.
    while (m_inside.load(std::memory_order_seq_cst) != 0) {
        // A call in progress only copies bytes; it ends within microseconds.
        std::this_thread::yield();
    }
}

namespace {

class TappedDevice final : public SerialDevice {
public:
    TappedDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<LineTapSlot> slot)
        : m_inner(std::move(inner)), m_slot(std::move(slot)) {}

    void SetQueueSizes(const TComBuffer& buffer) override { m_inner->SetQueueSizes(buffer); }
    void SetLine(const PortSettings& settings) override { m_inner->SetLine(settings); }
    void SetTimeouts(const TComTimeouts& timeouts) override { m_inner->SetTimeouts(timeouts); }

    int Write(std::string_view bytes) override {
        const auto began = begin();
        int written = 0;
        try {
            written = m_inner->Write(bytes);
        } catch (...) {
            // The exception carries no count, so the write is closed with no bytes rather than
            // left open in the tap.
            end(began, {});
            throw;
        }
        // A negative result counts as 0; cast unclamped it would become a huge length and report
        // the whole buffer. For 10 bytes with 4 written, the tap gets the first 4.
        end(began, bytes.substr(0, static_cast<std::size_t>(std::max(written, 0))));
        return written;
    }
    std::size_t WriteUnlessCancelled(std::string_view bytes, WriteDeadline deadline) override {
        const auto began = begin();
        std::size_t written = 0;
        try {
            written = m_inner->WriteUnlessCancelled(bytes, deadline);
        } catch (...) {
            end(began, {});
            throw;
        }
        // A cancelled write reports just the front part that the device counted as sent.
        end(began, bytes.substr(0, written));
        return written;
    }
    void CancelWrites() override { m_inner->CancelWrites(); }
    void ResumeWrites() override { m_inner->ResumeWrites(); }
    std::string Read(int maxBytes) override {
        std::string bytes = m_inner->Read(maxBytes);
        if (!bytes.empty()) {
            received(bytes);
        }
        return bytes;
    }
    int QueuedCount() override { return m_inner->QueuedCount(); }
    unsigned TakeLineErrors() override { return m_inner->TakeLineErrors(); }
    ModemLines GetModemLines() override { return m_inner->GetModemLines(); }
    bool OutputLineOn(OutputLine line) override { return m_inner->OutputLineOn(line); }
    void SetOutputLine(OutputLine line, bool on) override { m_inner->SetOutputLine(line, on); }
    void AbortPending() override { m_inner->AbortPending(); }
    void DiscardQueues() noexcept override { m_inner->DiscardQueues(); }
    bool Gone() const override { return m_inner->Gone(); }
    WaitResult WaitForEvents(TComEvents mask, bool wantBytes) override {
        return m_inner->WaitForEvents(mask, wantBytes);
    }
    long TakeReceived(char* into, std::size_t size) override {
        const long n = m_inner->TakeReceived(into, size);
        // Zero and negative results carry no bytes and must not reach the cast to a length.
        if (n > 0) {
            received(std::string_view(into, static_cast<std::size_t>(n)));
        }
        return n;
    }
    void WaitForStop() override { m_inner->WaitForStop(); }
    void RequestStop() override { m_inner->RequestStop(); }
    void Wake() override { m_inner->Wake(); }

private:
    void received(std::string_view bytes) {
        m_slot->With([&](ILineTap& tap) { tap.Received(bytes, ILineTap::Clock::now()); });
    }
    // The stamp of a write a tap follows; nothing when none listens.
    std::optional<ILineTap::Clock::time_point> begin() {
        std::optional<ILineTap::Clock::time_point> began;
        m_slot->With([&](ILineTap& tap) { began = tap.BeginWrite(); });
        return began;
    }
    void end(std::optional<ILineTap::Clock::time_point> began, std::string_view sent) {
        // A tap set during a write that began with none gets no end without a beginning.
        if (began) {
            m_slot->With([&](ILineTap& tap) { tap.EndWrite(*began, sent); });
        }
    }

    std::unique_ptr<SerialDevice> m_inner;
    std::shared_ptr<LineTapSlot> m_slot;
};

}  // namespace

std::unique_ptr<SerialDevice> TapLine(std::unique_ptr<SerialDevice> device,
                                      std::shared_ptr<LineTapSlot> slot) {
    return std::make_unique<TappedDevice>(std::move(device), std::move(slot));
}

}  // namespace vexto
