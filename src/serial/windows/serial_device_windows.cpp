// The Windows device layer: overlapped I/O on a handle opened for this process alone. The
// watcher waits in WaitCommEvent alongside a stop event and a wake event; SetCommMask(0) ends a
// pending wait. Where WaitCommEvent cannot wait (Wine on a pseudo-terminal ends it at once),
// the watcher samples the queue and the lines instead.
#include "serial/windows/serial_device_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "files/windows/unique_handle.h"
#include "serial/com_port_error.h"
#include "serial/device_engine.h"
#include "serial/serial_device.h"
#include "serial/windows/dcb_mapping_windows.h"

namespace vexto {

namespace {

// How often the watcher looks at the queue and the lines when WaitCommEvent cannot wait.
constexpr DWORD kSampleIntervalMs = 10;

UniqueHandle newEvent(bool manualReset) {
    UniqueHandle h = NewEvent(manualReset);
    if (!h.valid()) {
        throw EComPort(1, static_cast<int>(::GetLastError()));
    }
    return h;
}

WaitResult stoppedResult() {
    WaitResult r;
    r.stopped = true;
    return r;
}

// A port without modem lines (a pseudo-terminal under Wine) answers these; the lines read as
// off, as they do on Linux.
bool isUnsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

int errorNumber(DWORD error) {
    return static_cast<int>(error);
}

ModemLines linesFromStatus(DWORD status) {
    return {(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0, (status & MS_RLSD_ON) != 0,
            (status & MS_RING_ON) != 0};
}

class WindowsDevice final : public SerialDevice, private LineOutput {
public:
    WindowsDevice(UniqueHandle port, const DCB& previous)
        : m_writer(*this),
          m_port(std::move(port)),
          m_stop(newEvent(true)),
          m_wake(newEvent(false)),
          m_cancel(newEvent(true)),
          m_previous(previous) {
        DWORD status = 0;
        if (GetModemStatus(status)) {
            m_watchLines = linesFromStatus(status);
        }
    }

    ~WindowsDevice() override {
        // Fails on a device that is gone; there is nothing left to restore then.
        ::SetCommState(m_port.get(), &m_previous);
    }

    void SetQueueSizes(const TComBuffer& buffer) override {
        if (!::SetupComm(m_port.get(), static_cast<DWORD>(std::max(buffer.InputSize, 0)),
                         static_cast<DWORD>(std::max(buffer.OutputSize, 0)))) {
            fail(9, ::GetLastError());
        }
    }

    void SetLine(const PortSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(m_port.get(), &dcb)) {
            fail(7, ::GetLastError());
        }
        if (!buildLineDcb(dcb, settings)) {
            fail(7, ERROR_INVALID_PARAMETER);
        }
        if (!::SetCommState(m_port.get(), &dcb)) {
            fail(7, ::GetLastError());
        }
        m_writer.SetLine(dcb.BaudRate, dcb.fOutX != 0);
        // Windows cannot be asked what it drives on DTR and RTS, so the levels are followed here:
        // a line the flow control drives is on while the driver has room.
        m_dtrOn = dcb.fDtrControl != DTR_CONTROL_DISABLE;
        m_rtsOn = dcb.fRtsControl != RTS_CONTROL_DISABLE;
    }

    void SetTimeouts(const TComTimeouts& timeouts) override {
        // Reads take only what ClearCommError counts and so never wait; writes keep their own
        // deadline, which CancelWrites can cut short. Only the write totals are used.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        if (!::SetCommTimeouts(m_port.get(), &t)) {
            fail(8, ::GetLastError());
        }
        m_writer.SetTimeouts(timeouts);
    }

    int Write(std::string_view bytes) override { return m_writer.Write(bytes); }

    std::size_t WriteUnlessCancelled(std::string_view bytes, WriteDeadline deadline) override {
        return m_writer.WriteUnlessCancelled(bytes, deadline);
    }

    void CancelWrites() override {
        m_writer.Cancel();
        ::SetEvent(m_cancel.get());
    }

    void ResumeWrites() override {
        m_writer.Resume();
        ::ResetEvent(m_cancel.get());
    }

    std::string Read(int maxBytes) override {
        std::string out(static_cast<std::size_t>(std::max(maxBytes, 0)), '\0');
        DWORD error = 0;
        const long n = readQueued(out.data(), out.size(), error);
        if (n < 0) {
            fail(3, error);
        }
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

    int QueuedCount() override {
        COMSTAT stat{};
        if (!clearErrors(&stat)) {
            fail(10, ::GetLastError());
        }
        return static_cast<int>(stat.cbInQue);
    }

    unsigned TakeLineErrors() override {
        if (!clearErrors(nullptr)) {
            fail(10, ::GetLastError());
        }
        return m_takenErrors.exchange(0, std::memory_order_acq_rel);
    }

    ModemLines GetModemLines() override {
        DWORD status = 0;
        if (!GetModemStatus(status)) {
            const DWORD error = ::GetLastError();
            if (isUnsupported(error)) {
                return {};
            }
            fail(11, error);
        }
        return linesFromStatus(status);
    }

    bool OutputLineOn(OutputLine line) override {
        return line == OutputLine::DTR ? m_dtrOn : m_rtsOn;
    }

    void SetOutputLine(OutputLine line, bool on) override {
        const bool dtr = line == OutputLine::DTR;
        const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
        if (!::EscapeCommFunction(m_port.get(), function)) {
            const DWORD error = ::GetLastError();
            if (!isUnsupported(error)) {
                fail(7, error);
            }
        }
        (dtr ? m_dtrOn : m_rtsOn) = on;
    }

    void AbortPending() override {
        if (!::PurgeComm(m_port.get(), PURGE_TXABORT | PURGE_TXCLEAR)) {
            fail(5, ::GetLastError());
        }
    }

    void DiscardQueues() noexcept override {
        ::PurgeComm(m_port.get(), PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    }

    bool Gone() const override { return m_gone.load(std::memory_order_acquire); }

    long TakeReceived(char* into, std::size_t size) override {
        DWORD error = 0;
        const long n = readQueued(into, size, error);
        if (n < 0) {
            m_gone.store(true, std::memory_order_release);
        }
        return n;
    }

    WaitResult WaitForEvents(TComEvents mask, bool wantBytes) override {
        m_txWatched.store(mask.contains(evTxEmpty), std::memory_order_release);
        for (;;) {
            if (::WaitForSingleObject(m_stop.get(), 0) == WAIT_OBJECT_0) {
                return stoppedResult();
            }
            WaitResult result;
            if (!collect(mask, wantBytes, result)) {
                result.gone = true;
                result.readable = wantBytes;
                return result;
            }
            if (result.readable || !result.events.empty()) {
                return result;
            }
            const WaitOutcome outcome = waitCommEvent(mask, wantBytes, result);
            if (outcome == WaitOutcome::Stopped) {
                return stoppedResult();
            }
            if (outcome == WaitOutcome::Woken || result.gone) {
                return result;
            }
        }
    }

    void WaitForStop() override { ::WaitForSingleObject(m_stop.get(), INFINITE); }

    void RequestStop() override { ::SetEvent(m_stop.get()); }

    void Wake() override { ::SetEvent(m_wake.get()); }

    WatcherWaitCounts Waits() const {
        return {m_sampling.load(std::memory_order_acquire),
                m_waitsPending.load(std::memory_order_acquire),
                m_driverEvents.load(std::memory_order_acquire)};
    }

private:
    enum class WaitOutcome { Stopped, Woken, Again };

    [[noreturn]] void fail(int code, DWORD error) {
        if (isGoneError(error)) {
            m_gone.store(true, std::memory_order_release);
        }
        throw EComPort(code, errorNumber(error));
    }

    bool GetModemStatus(DWORD& status) { return ::GetCommModemStatus(m_port.get(), &status) != 0; }

    // ClearCommError ends an error state and is the one place that hears of line errors: they
    // are kept for TakeLineErrors and for the watcher's error events.
    bool clearErrors(COMSTAT* stat) {
        DWORD errors = 0;
        COMSTAT local{};
        if (!::ClearCommError(m_port.get(), &errors, stat != nullptr ? stat : &local)) {
            return false;
        }
        const unsigned flags = errors & (ceRxOver | ceOverrun | ceRxParity | ceFrame | ceBreak);
        m_takenErrors.fetch_or(flags, std::memory_order_acq_rel);
        m_watchErrors.fetch_or(flags, std::memory_order_acq_rel);
        return true;
    }

    // Reads only what the driver holds, so the read never waits (Wine cannot cancel a pending
    // read safely). -1 with `error` set when the device is gone or the read fails.
    long readQueued(char* into, std::size_t size, DWORD& error) {
        COMSTAT stat{};
        if (!clearErrors(&stat)) {
            error = ::GetLastError();
            return -1;
        }
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>({size, stat.cbInQue, std::size_t{1} << 30}));
        if (want == 0) {
            return 0;
        }
        OVERLAPPED ov{};
        const UniqueHandle done = newEvent(true);
        ov.hEvent = done.get();
        DWORD got = 0;
        if (!::ReadFile(m_port.get(), into, want, &got, &ov)) {
            error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                return -1;
            }
            if (!::GetOverlappedResult(m_port.get(), &ov, &got, TRUE)) {
                error = ::GetLastError();
                return -1;
            }
        } else if (!::GetOverlappedResult(m_port.get(), &ov, &got, TRUE)) {
            error = ::GetLastError();
            return -1;
        }
        return static_cast<long>(got);
    }

    // Watcher thread: what can be seen without waiting. False when the device is gone.
    bool collect(TComEvents mask, bool wantBytes, WaitResult& result) {
        COMSTAT stat{};
        if (!clearErrors(&stat)) {
            return !isGoneError(::GetLastError());
        }
        result.readable = wantBytes && stat.cbInQue > 0;
        const unsigned errors = m_watchErrors.exchange(0, std::memory_order_acq_rel);
        if ((errors & ~static_cast<unsigned>(ceBreak)) != 0 && mask.contains(evError)) {
            result.events.insert(evError);
        }
        if ((errors & ceBreak) != 0 && mask.contains(evBreak)) {
            result.events.insert(evBreak);
        }
        if (mask.contains(evCTS) || mask.contains(evDSR) || mask.contains(evRLSD) ||
            mask.contains(evRing)) {
            DWORD status = 0;
            if (!GetModemStatus(status)) {
                return !isGoneError(::GetLastError());
            }
            const ModemLines now = linesFromStatus(status);
            const ModemLines before = std::exchange(m_watchLines, now);
            NoteModemLineEvents(before, now, mask, result.events);
        }
        if (mask.contains(evTxEmpty) && m_txPending.exchange(false, std::memory_order_acq_rel)) {
            result.events.insert(evTxEmpty);
        }
        return true;
    }

    // Watcher thread: one WaitCommEvent alongside the stop and wake events. Where the driver
    // cannot wait, one sampling interval instead.
    WaitOutcome waitCommEvent(TComEvents mask, bool wantBytes, WaitResult& result) {
        const HANDLE port = m_port.get();
        if (!m_sampling.load(std::memory_order_relaxed) &&
            !::SetCommMask(port, commMaskFor(mask, wantBytes))) {
            m_sampling.store(true, std::memory_order_release);
        }
        if (m_sampling.load(std::memory_order_relaxed)) {
            return sampleInterval();
        }
        OVERLAPPED ov{};
        ov.hEvent = m_commEvent.get();
        ::ResetEvent(ov.hEvent);
        DWORD found = 0;
        if (!::WaitCommEvent(port, &found, &ov)) {
            const DWORD error = ::GetLastError();
            if (isGoneError(error)) {
                result.gone = true;
                result.readable = wantBytes;
                return WaitOutcome::Woken;
            }
            if (error != ERROR_IO_PENDING) {
                // The driver cannot wait on this line: sample it from now on.
                m_sampling.store(true, std::memory_order_release);
                return sampleInterval();
            }
            m_waitsPending.fetch_add(1, std::memory_order_acq_rel);
            const HANDLE handles[3] = {ov.hEvent, m_stop.get(), m_wake.get()};
            const DWORD r = ::WaitForMultipleObjects(3, handles, FALSE, INFINITE);
            if (r != WAIT_OBJECT_0) {
                // An empty mask ends the pending wait, which must finish before `ov` goes.
                ::SetCommMask(port, 0);
                DWORD ignored = 0;
                ::GetOverlappedResult(port, &ov, &ignored, TRUE);
                return r == WAIT_OBJECT_0 + 1 ? WaitOutcome::Stopped : WaitOutcome::Woken;
            }
            DWORD ignored = 0;
            if (!::GetOverlappedResult(port, &ov, &ignored, FALSE)) {
                const DWORD failed = ::GetLastError();
                if (isGoneError(failed)) {
                    result.gone = true;
                    result.readable = wantBytes;
                    return WaitOutcome::Woken;
                }
                m_sampling.store(true, std::memory_order_release);
                return WaitOutcome::Again;
            }
        }
        if (found != 0) {
            m_driverEvents.fetch_add(1, std::memory_order_acq_rel);
        }
        if ((found & EV_ERR) != 0 && !clearErrors(nullptr) && isGoneError(::GetLastError())) {
            result.gone = true;
            result.readable = wantBytes;
            return WaitOutcome::Woken;
        }
        result.events = eventsFromCommMask(found & ~static_cast<DWORD>(EV_ERR), mask);
        return result.events.empty() ? WaitOutcome::Again : WaitOutcome::Woken;
    }

    WaitOutcome sampleInterval() {
        const HANDLE handles[2] = {m_stop.get(), m_wake.get()};
        const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, kSampleIntervalMs);
        if (r == WAIT_OBJECT_0) {
            return WaitOutcome::Stopped;
        }
        return r == WAIT_OBJECT_0 + 1 ? WaitOutcome::Woken : WaitOutcome::Again;
    }

    DWORD millisecondsUntil(const WriteDeadline& deadline) const {
        if (!deadline) {
            return INFINITE;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }

    // The platform's side of WriteEngine. The driver takes a write whole and ends it when it
    // has the bytes, so the wait for that end is part of the hand-over. Wine does not end a
    // pending write on PurgeComm, so a write cut short is ended with CancelIoEx.
    Handed WriteSome(std::string_view bytes, const WriteDeadline& deadline,
                     bool cancellable) override {
        OVERLAPPED ov{};
        const UniqueHandle finished = newEvent(true);
        ov.hEvent = finished.get();
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(m_port.get(), bytes.data(), chunk, &written, &ov)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                fail(2, error);
            }
            const HANDLE handles[2] = {ov.hEvent, m_cancel.get()};
            const DWORD r = ::WaitForMultipleObjects(cancellable ? 2 : 1, handles, FALSE,
                                                     millisecondsUntil(deadline));
            if (r != WAIT_OBJECT_0) {
                // What the driver took by then is counted; what it still holds is the engine's
                // to throw away.
                ::CancelIoEx(m_port.get(), &ov);
                ::GetOverlappedResult(m_port.get(), &ov, &written, TRUE);
                return {written, r == WAIT_OBJECT_0 + 1 ? WaitEnd::Cancelled : WaitEnd::TimedOut};
            }
        }
        if (!::GetOverlappedResult(m_port.get(), &ov, &written, TRUE)) {
            fail(2, ::GetLastError());
        }
        return {written, WaitEnd::Ready};
    }

    // WriteSome has waited already.
    WaitEnd WaitWritable(const WriteDeadline& /*deadline*/, bool /*cancellable*/) override {
        return WaitEnd::Ready;
    }

    std::size_t OutputQueued() override {
        COMSTAT stat{};
        if (!clearErrors(&stat)) {
            fail(2, ::GetLastError());
        }
        return stat.cbOutQue;
    }

    // ClearCommError tells nothing of the transmitter beyond the driver's queue.
    bool TransmitterBusy() override { return false; }

    // As if the device had sent XOFF, and XON again.
    bool HoldOutput(bool hold) override {
        return ::EscapeCommFunction(m_port.get(), hold ? SETXOFF : SETXON) != 0;
    }

    void FlushOutput() noexcept override {
        ::PurgeComm(m_port.get(), PURGE_TXABORT | PURGE_TXCLEAR);
    }

    bool SleepUnlessCancelled(std::chrono::microseconds time, bool cancellable) override {
        const auto sleep =
            static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(time).count());
        if (!cancellable) {
            ::Sleep(sleep);
            return true;
        }
        return ::WaitForSingleObject(m_cancel.get(), sleep) != WAIT_OBJECT_0;
    }

    void AllSent() override {
        if (m_txWatched.load(std::memory_order_acquire)) {
            m_txPending.store(true, std::memory_order_release);
            ::SetEvent(m_wake.get());
        }
    }

    int TimedOutError() const override { return errorNumber(ERROR_TIMEOUT); }

    WriteEngine m_writer;
    UniqueHandle m_port;
    UniqueHandle m_stop;    // manual reset: the stop signal, for good
    UniqueHandle m_wake;    // auto reset: one wake-up of the watcher
    UniqueHandle m_cancel;  // manual reset: writes are cancelled until ResumeWrites
    UniqueHandle m_commEvent = newEvent(true);
    DCB m_previous;
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_txWatched{false};
    std::atomic<bool> m_txPending{false};
    std::atomic<unsigned> m_takenErrors{0};
    std::atomic<unsigned> m_watchErrors{0};
    // Set by the watcher thread only.
    std::atomic<bool> m_sampling{false};
    std::atomic<std::uint64_t> m_waitsPending{0};
    std::atomic<std::uint64_t> m_driverEvents{0};
    // The watcher's last look at the input lines; the first is taken before it starts.
    ModemLines m_watchLines;
    // Main thread: what SetLine and SetOutputLine drive on DTR and RTS.
    bool m_dtrOn = false;
    bool m_rtsOn = false;
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw EComPort(1, ERROR_FILE_NOT_FOUND);
    }
    // Share mode 0: no other handle to the port while this one is open.
    UniqueHandle port(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port.valid()) {
        throw EComPort(1, errorNumber(::GetLastError()));
    }
    // Anything that does not answer as a serial port (a disk file, a printer) is refused.
    DCB previous{};
    previous.DCBlength = sizeof previous;
    if (::GetFileType(port.get()) != FILE_TYPE_CHAR || !::GetCommState(port.get(), &previous)) {
        const DWORD error = ::GetLastError();
        throw EComPort(1, errorNumber(error != NO_ERROR ? error : ERROR_INVALID_HANDLE));
    }
    return std::make_unique<WindowsDevice>(std::move(port), previous);
}

WatcherWaitCounts WatcherWaits(const SerialDevice& device) {
    const auto* windows = dynamic_cast<const WindowsDevice*>(&device);
    return windows != nullptr ? windows->Waits() : WatcherWaitCounts{};
}

}  // namespace vexto
