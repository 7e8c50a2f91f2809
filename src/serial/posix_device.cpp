// The Linux device layer: termios2 for line settings, poll() plus an eventfd
// for the watcher, ioctls for queue counts, modem lines and error counters.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "serial/com_port.h"
#include "serial/port_list.h"
#include "serial/serial_device.h"
#include "serial/termios_mapping.h"
#include "serial/unique_fd.h"

namespace vexto {

namespace {

// Modem lines and error counters have no wake-up a poll() can wait on, so
// the watcher samples them at this interval while it watches for them.
constexpr int kSampleIntervalMs = 50;
// How often a pending send-queue-empty is checked.
constexpr int kTxEmptyIntervalMs = 10;

WaitResult stoppedResult() {
    WaitResult r;
    r.stopped = true;
    return r;
}

WaitResult goneResult() {
    WaitResult r;
    r.gone = true;
    return r;
}

bool isGoneError(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

// A device without modem lines or error counters (a pseudo-terminal) answers
// these; it is not an error, the lines read as off.
bool isUnsupported(int err) {
    return err == ENOTTY || err == EINVAL;
}

// The one place where a system error becomes the error the caller sees.
[[noreturn]] void raiseSystemError(int code, int err) {
    throw EComPort(code, err);
}

struct ErrorCounters {
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int brk = 0;
    int bufOverrun = 0;
};

// Reads the driver's error counters; false when the driver has none.
bool readCounters(int fd, ErrorCounters& out, int& err) {
    serial_icounter_struct icount{};
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        err = errno;
        return false;
    }
    out = {icount.frame, icount.overrun, icount.parity, icount.brk, icount.buf_overrun};
    return true;
}

unsigned errorFlagsBetween(const ErrorCounters& before, const ErrorCounters& now) {
    unsigned flags = 0;
    if (now.bufOverrun != before.bufOverrun) {
        flags |= ceRxOver;
    }
    if (now.overrun != before.overrun) {
        flags |= ceOverrun;
    }
    if (now.parity != before.parity) {
        flags |= ceRxParity;
    }
    if (now.frame != before.frame) {
        flags |= ceFrame;
    }
    if (now.brk != before.brk) {
        flags |= ceBreak;
    }
    return flags;
}

ModemLines linesFromBits(int bits) {
    return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
            (bits & TIOCM_RNG) != 0};
}

class PosixDevice final : public SerialDevice {
public:
    PosixDevice(UniqueFd fd, UniqueFd stopFd, const termios2& previous)
        : m_fd(std::move(fd)), m_stopFd(std::move(stopFd)), m_previous(previous) {
        int err = 0;
        m_countersSupported = readCounters(m_fd.get(), m_watchCounters, err);
        m_takenCounters = m_watchCounters;
        int bits = 0;
        m_modemSupported = ::ioctl(m_fd.get(), TIOCMGET, &bits) == 0;
        m_watchLines = linesFromBits(bits);
    }

    ~PosixDevice() override {
        // Both may fail on a device that is gone; there is nothing left to restore then.
        ::ioctl(m_fd.get(), TCSETS2, &m_previous);
        // The exclusive flag outlives us while another process holds the tty open.
        ::ioctl(m_fd.get(), TIOCNXCL);
    }

    void SetQueueSizes(const TComBuffer& buffer) override {
        // Linux sizes its queues itself; the receive size still sets the 80% mark.
        m_inputSize.store(buffer.InputSize, std::memory_order_relaxed);
    }

    void SetLine(const PortSettings& settings) override {
        termios2 t{};
        if (::ioctl(m_fd.get(), TCGETS2, &t) != 0) {
            fail(7, errno);
        }
        if (!buildLineTermios(t, settings)) {
            fail(7, EINVAL);
        }
        if (::ioctl(m_fd.get(), TCSETS2, &t) != 0) {
            fail(7, errno);
        }
        const ModemOutputs out = modemOutputsFor(settings.FlowControl);
        setModemLine(TIOCM_DTR, out.dtr);
        setModemLine(TIOCM_RTS, out.rts);
    }

    void SetTimeouts(const TComTimeouts& timeouts) override {
        // Reads never wait here (VMIN 1 on a non-blocking descriptor); only
        // the write totals are used.
        m_timeouts = timeouts;
    }

    int Write(std::string_view bytes) override {
        using Clock = std::chrono::steady_clock;
        const std::int64_t totalMs =
            std::int64_t{m_timeouts.WriteTotalConstant} +
            std::int64_t{m_timeouts.WriteTotalMultiplier} * static_cast<std::int64_t>(bytes.size());
        // Both totals at 0 (or below) mean no time limit, as on the original platform.
        const bool limited = totalMs > 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? totalMs : 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                fail(2, errno);
            }
            if (n == 0) {
                fail(2, EIO);
            }
            int waitMs = -1;
            if (limited) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    fail(2, ETIMEDOUT);
                }
                waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
            }
            pollfd p{m_fd.get(), POLLOUT, 0};
            const int r = ::poll(&p, 1, waitMs);
            if (r < 0 && errno != EINTR) {
                fail(2, errno);
            }
            if (r == 0) {
                fail(2, ETIMEDOUT);
            }
            if (r > 0 && (p.revents & POLLOUT) == 0 &&
                (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                fail(2, EIO);
            }
        }
        if (!bytes.empty()) {
            m_txPending.store(true, std::memory_order_release);
            kickWatcher();
        }
        return static_cast<int>(done);
    }

    std::string Read(int maxBytes) override {
        std::string out(static_cast<std::size_t>(maxBytes), '\0');
        for (;;) {
            const ssize_t n = ::read(m_fd.get(), out.data(), out.size());
            if (n > 0) {
                out.resize(static_cast<std::size_t>(n));
                return out;
            }
            if (n == 0) {
                // With VMIN 1 an empty live line answers EAGAIN; 0 is a hang-up.
                fail(3, EIO);
            }
            if (errno == EAGAIN) {
                return {};
            }
            if (errno != EINTR) {
                fail(3, errno);
            }
        }
    }

    int QueuedCount() override {
        int count = 0;
        if (::ioctl(m_fd.get(), FIONREAD, &count) != 0) {
            fail(10, errno);
        }
        return count;
    }

    unsigned TakeLineErrors() override {
        ErrorCounters now;
        int err = 0;
        if (!readCounters(m_fd.get(), now, err)) {
            if (isUnsupported(err)) {
                return 0;
            }
            fail(10, err);
        }
        const unsigned flags = errorFlagsBetween(m_takenCounters, now);
        m_takenCounters = now;
        return flags;
    }

    ModemLines GetModemLines() override {
        int bits = 0;
        if (::ioctl(m_fd.get(), TIOCMGET, &bits) != 0) {
            if (isUnsupported(errno)) {
                return {};
            }
            fail(11, errno);
        }
        return linesFromBits(bits);
    }

    void AbortPending() override {
        // Writes complete before Write returns, so what is left to abort is
        // output the driver still holds. Received bytes stay readable for a
        // hand-over that close still runs.
        if (::ioctl(m_fd.get(), TCFLSH, TCOFLUSH) != 0) {
            fail(5, errno);
        }
    }

    void DiscardQueues() noexcept override { ::ioctl(m_fd.get(), TCFLSH, TCIOFLUSH); }

    bool Gone() const override { return m_gone.load(std::memory_order_acquire); }

    WaitResult WaitForEvents(TComEvents mask) override {
        const bool wantRx = mask.contains(evRxChar) || mask.contains(evRx80Full);
        const bool watchLines =
            m_modemSupported && (mask.contains(evCTS) || mask.contains(evDSR) ||
                                 mask.contains(evRLSD) || mask.contains(evRing));
        const bool watchCounters =
            m_countersSupported && (mask.contains(evError) || mask.contains(evBreak));
        for (;;) {
            if (m_stop.load(std::memory_order_acquire)) {
                return stoppedResult();
            }
            const bool watchTx =
                mask.contains(evTxEmpty) && m_txPending.load(std::memory_order_acquire);
            const bool watchRx = wantRx && !m_rxPaused.load(std::memory_order_acquire);
            int timeoutMs = -1;
            if (watchLines || watchCounters) {
                timeoutMs = kSampleIntervalMs;
            }
            if (watchTx) {
                timeoutMs = kTxEmptyIntervalMs;
            }
            pollfd fds[2] = {{m_fd.get(), static_cast<short>(watchRx ? POLLIN : 0), 0},
                             {m_stopFd.get(), POLLIN, 0}};
            const int r = ::poll(fds, 2, timeoutMs);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Our own descriptors are broken: report the device gone
                // rather than spin on a failing poll.
                return goneResult();
            }
            if (fds[1].revents != 0) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_stopFd.get(), &ignored, sizeof ignored);
                if (m_stop.load(std::memory_order_acquire)) {
                    return stoppedResult();
                }
            }
            WaitResult result;
            const short rev = fds[0].revents;
            if (rev & (POLLHUP | POLLERR | POLLNVAL)) {
                // Whatever is still readable is handed over with the hang-up.
                result.gone = true;
                if (mask.contains(evRxChar)) {
                    result.events.insert(evRxChar);
                    result.arrival = std::chrono::system_clock::now();
                }
                return result;
            }
            if (rev & POLLIN) {
                if (mask.contains(evRxChar)) {
                    result.events.insert(evRxChar);
                    result.arrival = std::chrono::system_clock::now();
                }
                int queued = 0;
                const int input = m_inputSize.load(std::memory_order_relaxed);
                if (mask.contains(evRx80Full) && ::ioctl(m_fd.get(), FIONREAD, &queued) == 0 &&
                    input > 0 && std::int64_t{queued} * 5 >= std::int64_t{input} * 4) {
                    result.events.insert(evRx80Full);
                }
            }
            if (watchLines) {
                sampleLines(mask, result);
            }
            if (watchCounters) {
                sampleCounters(mask, result);
            }
            if (watchTx) {
                int outq = 0;
                if (::ioctl(m_fd.get(), TIOCOUTQ, &outq) != 0 || outq == 0) {
                    m_txPending.store(false, std::memory_order_release);
                    result.events.insert(evTxEmpty);
                }
            }
            if (result.gone || !result.events.empty()) {
                return result;
            }
            if (watchRx && (rev & POLLIN) && result.events.empty()) {
                // POLLIN only under evRx80Full, below the mark: wait a sample
                // interval instead of spinning on the level-triggered poll.
                pollfd stopOnly{m_stopFd.get(), POLLIN, 0};
                ::poll(&stopOnly, 1, kSampleIntervalMs);
            }
        }
    }

    void WaitForStop() override {
        while (!m_stop.load(std::memory_order_acquire)) {
            pollfd p{m_stopFd.get(), POLLIN, 0};
            if (::poll(&p, 1, -1) > 0) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_stopFd.get(), &ignored, sizeof ignored);
            }
        }
    }

    void RequestStop() override {
        m_stop.store(true, std::memory_order_release);
        kickWatcher();
    }

    void SetReceivePaused(bool paused) override {
        m_rxPaused.store(paused, std::memory_order_release);
        kickWatcher();
    }

private:
    [[noreturn]] void fail(int code, int err) {
        if (isGoneError(err)) {
            m_gone.store(true, std::memory_order_release);
        }
        raiseSystemError(code, err);
    }

    void kickWatcher() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd.get(), &one, sizeof one);
    }

    void setModemLine(int line, bool on) {
        if (::ioctl(m_fd.get(), on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !isUnsupported(errno)) {
            fail(7, errno);
        }
    }

    // Watcher thread only.
    void sampleLines(TComEvents mask, WaitResult& result) {
        int bits = 0;
        if (::ioctl(m_fd.get(), TIOCMGET, &bits) != 0) {
            if (isGoneError(errno)) {
                result.gone = true;
            }
            return;
        }
        const ModemLines now = linesFromBits(bits);
        const ModemLines before = std::exchange(m_watchLines, now);
        auto note = [&](bool changed, TComEvent e) {
            if (changed && mask.contains(e)) {
                result.events.insert(e);
            }
        };
        note(now.cts != before.cts, evCTS);
        note(now.dsr != before.dsr, evDSR);
        note(now.rlsd != before.rlsd, evRLSD);
        note(now.ring && !before.ring, evRing);
    }

    // Watcher thread only.
    void sampleCounters(TComEvents mask, WaitResult& result) {
        ErrorCounters now;
        int err = 0;
        if (!readCounters(m_fd.get(), now, err)) {
            if (isGoneError(err)) {
                result.gone = true;
            }
            return;
        }
        const unsigned flags = errorFlagsBetween(m_watchCounters, now);
        m_watchCounters = now;
        if ((flags & ~static_cast<unsigned>(ceBreak)) != 0 && mask.contains(evError)) {
            result.events.insert(evError);
        }
        if ((flags & ceBreak) != 0 && mask.contains(evBreak)) {
            result.events.insert(evBreak);
        }
    }

    UniqueFd m_fd;
    UniqueFd m_stopFd;  // eventfd: the stop signal, and a nudge after a write
    termios2 m_previous;
    TComTimeouts m_timeouts;
    std::atomic<int> m_inputSize{TComBuffer{}.InputSize};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_rxPaused{false};
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_txPending{false};
    // Main thread: the counters at the last TakeLineErrors.
    ErrorCounters m_takenCounters;
    // Watcher thread: what the last sample saw. Set before the watcher starts.
    bool m_countersSupported = false;
    bool m_modemSupported = false;
    ErrorCounters m_watchCounters;
    ModemLines m_watchLines;
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path) {
    // A name with a zero byte in it (from a damaged settings file) would be
    // cut short by the system call and open some other port.
    if (path.find('\0') != std::string::npos) {
        raiseSystemError(1, ENOENT);
    }
    // Refuse anything but a character device before opening it: opening a
    // FIFO or some other special file can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        raiseSystemError(1, errno);
    }
    // Opening some character devices acts by itself (a watchdog arms), so
    // one that sysfs files under another subsystem is never opened.
    if (!S_ISCHR(st.st_mode) ||
        !MayBeTerminalDevice("/sys", major(st.st_rdev), minor(st.st_rdev))) {
        raiseSystemError(1, ENOTTY);
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        raiseSystemError(1, errno);
    }
    if (!::isatty(fd.get())) {
        raiseSystemError(1, errno);
    }
    // flock is what makes the open exclusive for root too, who passes TIOCEXCL.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        raiseSystemError(1, errno);
    }
    termios2 previous{};
    if (::ioctl(fd.get(), TCGETS2, &previous) != 0) {
        raiseSystemError(1, errno);
    }
    UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopFd.valid()) {
        raiseSystemError(1, errno);
    }
    // Last, so that no failure after it leaves the flag set. Before Linux 3.8
    // TIOCEXCL was not implemented on some ttys and failed with EINVAL or
    // ENOTTY; those errors are not fatal.
    if (::ioctl(fd.get(), TIOCEXCL) != 0 && !isUnsupported(errno)) {
        raiseSystemError(1, errno);
    }
    return std::make_unique<PosixDevice>(std::move(fd), std::move(stopFd), previous);
}

}  // namespace vexto
