// The Linux device layer: termios2 for line settings, poll() plus an eventfd
// for the watcher, ioctls for queue counts, modem lines and error counters.
// The watcher waits without a timer unless someone asks for modem lines or
// error counters, which the tty layer cannot wait on with poll().
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "files/linux/examined_node.h"
#include "files/linux/unique_fd.h"
#include "serial/com_port_error.h"
#include "serial/device_engine.h"
#include "serial/linux/terminal_device_linux.h"
#include "serial/linux/termios_mapping_linux.h"
#include "serial/serial_device.h"

namespace vexto {

namespace {

// Error counters, and modem lines on a driver without TIOCMIWAIT, have no
// wake-up to wait on, so the watcher samples them at this interval while
// something listens to them.
constexpr int kSampleIntervalMs = 50;
// A line that changes while the helper is between two kernel waits is not
// seen by either; one more look this long after a change catches it.
constexpr auto kLinesRecheckDelay = std::chrono::milliseconds(50);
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

int outputBit(OutputLine line) {
    return line == OutputLine::DTR ? TIOCM_DTR : TIOCM_RTS;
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

// The signal that cuts a helper's TIOCMIWAIT short. Its handler does
// nothing; installed without SA_RESTART so the wait returns EINTR. A
// program that handles the signal itself keeps its own handler.
int wakeSignal() {
    return SIGRTMIN + 3;
}

struct sigaction wakeAction() {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    return wake;
}

void installWakeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(wakeSignal(), nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            (current.sa_flags & SA_SIGINFO) == 0) {
            const struct sigaction wake = wakeAction();
            ::sigaction(wakeSignal(), &wake, nullptr);
        }
    });
}

// How long the stop waits for the program's own handling of the wake signal to end the
// helper's wait before it takes the signal over.
constexpr std::chrono::milliseconds kWakeTakeOver{100};

class LinuxDevice final : public SerialDevice, private LineOutput {
public:
    LinuxDevice(UniqueFd fd, UniqueFd stopFd, UniqueFd cancelFd, const termios2& previous)
        : m_writer(*this),
          m_fd(std::move(fd)),
          m_stopFd(std::move(stopFd)),
          m_cancelFd(std::move(cancelFd)),
          m_previous(previous) {
        int err = 0;
        m_countersSupported = readCounters(m_fd.get(), m_watchCounters, err);
        m_takenCounters = m_watchCounters;
        int bits = 0;
        m_modemSupported = ::ioctl(m_fd.get(), TIOCMGET, &bits) == 0;
        m_watchLines = linesFromBits(bits);
    }

    ~LinuxDevice() override {
        stopLineWaiter();
        // Both may fail on a device that is gone; there is nothing left to restore then.
        ::ioctl(m_fd.get(), TCSETS2, &m_previous);
        // The exclusive flag outlives us while another process holds the tty open.
        ::ioctl(m_fd.get(), TIOCNXCL);
    }

    void SetQueueSizes(const TComBuffer& /*buffer*/) override {
        // Linux sizes its queues itself; the connection's own receive queue
        // takes the 80% mark from the settings.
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
        m_writer.SetLine(t.c_ospeed, (t.c_iflag & IXON) != 0);
        const ModemOutputs out = modemOutputsFor(settings.FlowControl);
        setModemLine(TIOCM_DTR, out.dtr);
        setModemLine(TIOCM_RTS, out.rts);
    }

    void SetTimeouts(const TComTimeouts& timeouts) override {
        // Reads never wait here (VMIN 1 on a non-blocking descriptor); only
        // the write totals are used.
        m_writer.SetTimeouts(timeouts);
    }

    int Write(std::string_view bytes) override { return m_writer.Write(bytes); }

    std::size_t WriteUnlessCancelled(std::string_view bytes, WriteDeadline deadline) override {
        return m_writer.WriteUnlessCancelled(bytes, deadline);
    }

    void CancelWrites() override {
        m_writer.Cancel();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_cancelFd.get(), &one, sizeof one);
    }

    void ResumeWrites() override {
        m_writer.Resume();
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_cancelFd.get(), &ignored, sizeof ignored);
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

    bool OutputLineOn(OutputLine line) override {
        int bits = 0;
        if (::ioctl(m_fd.get(), TIOCMGET, &bits) != 0) {
            if (isUnsupported(errno)) {
                return false;
            }
            fail(11, errno);
        }
        return (bits & outputBit(line)) != 0;
    }

    void SetOutputLine(OutputLine line, bool on) override { setModemLine(outputBit(line), on); }

    void AbortPending() override {
        // A write returns only once its bytes have left the driver, so this
        // throws away nothing a write reported as written. Received bytes
        // stay readable for a hand-over that close still runs.
        if (::ioctl(m_fd.get(), TCFLSH, TCOFLUSH) != 0) {
            fail(5, errno);
        }
    }

    void DiscardQueues() noexcept override { ::ioctl(m_fd.get(), TCFLSH, TCIOFLUSH); }

    bool Gone() const override { return m_gone.load(std::memory_order_acquire); }

    long TakeReceived(char* into, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(m_fd.get(), into, size);
            if (n > 0) {
                return static_cast<long>(n);
            }
            const int err = errno;
            if (n < 0 && err == EINTR) {
                continue;
            }
            if (n < 0 && err == EAGAIN) {
                return 0;
            }
            // With VMIN 1 an empty live line answers EAGAIN; 0 is a hang-up,
            // and any other failure leaves nothing to read from either.
            m_gone.store(true, std::memory_order_release);
            return -1;
        }
    }

    WaitResult WaitForEvents(TComEvents mask, bool wantBytes) override {
        const WaitPlan plan = planWait(mask);
        for (;;) {
            if (m_stop.load(std::memory_order_acquire)) {
                return stoppedResult();
            }
            const WaitRound round = roundOf(plan);
            // A hang-up is reported even with no events asked for.
            pollfd fds[2] = {{m_fd.get(), static_cast<short>(wantBytes ? POLLIN : 0), 0},
                             {m_stopFd.get(), POLLIN, 0}};
            const int r = ::poll(fds, 2, round.timeoutMs);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Our own descriptors are broken: report the device gone
                // rather than spin on a failing poll.
                return goneResult();
            }
            bool woken = false;
            if (fds[1].revents != 0) {
                if (takeWakeUp()) {
                    return stoppedResult();
                }
                woken = true;
            }
            WaitResult result;
            const short rev = fds[0].revents;
            if (rev & (POLLHUP | POLLERR | POLLNVAL)) {
                // Whatever is still readable is taken before the hang-up is handed over.
                result.gone = true;
                result.readable = wantBytes;
                return result;
            }
            result.readable = (rev & POLLIN) != 0;
            collectLineEvents(plan, round, result);
            if (woken || result.gone || result.readable || !result.events.empty()) {
                return result;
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

    void Wake() override { kickWatcher(); }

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

    // The platform's side of WriteEngine.
    Handed WriteSome(std::string_view bytes, const WriteDeadline& /*deadline*/,
                     bool /*cancellable*/) override {
        for (;;) {
            const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
            const int err = errno;
            if (n > 0) {
                return {static_cast<std::size_t>(n), WaitEnd::Ready};
            }
            if (n < 0 && err == EINTR) {
                continue;
            }
            if (n < 0 && err != EAGAIN) {
                fail(2, err);
            }
            if (n == 0) {
                fail(2, EIO);
            }
            return {};
        }
    }

    WaitEnd WaitWritable(const WriteDeadline& deadline, bool cancellable) override {
        using Clock = std::chrono::steady_clock;
        int waitMs = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return WaitEnd::TimedOut;
            }
            waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
        }
        pollfd p[2] = {{m_fd.get(), POLLOUT, 0}, {m_cancelFd.get(), POLLIN, 0}};
        const int r = ::poll(p, cancellable ? 2 : 1, waitMs);
        const int pollErr = errno;
        if (r < 0 && pollErr != EINTR) {
            fail(2, pollErr);
        }
        if (r == 0) {
            return WaitEnd::TimedOut;
        }
        if (r > 0 && (p[0].revents & POLLOUT) == 0 &&
            (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            fail(2, EIO);
        }
        return WaitEnd::Ready;
    }

    std::size_t OutputQueued() override {
        int queued = 0;
        if (::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0) {
            const int err = errno;
            if (isUnsupported(err)) {
                return 0;
            }
            fail(2, err);
        }
        return static_cast<std::size_t>(std::max(queued, 0));
    }

    bool TransmitterBusy() override {
        // Drivers that cannot tell (USB adapters, ptys) answer with an error.
        unsigned int lineStatus = 0;
        return ::ioctl(m_fd.get(), TIOCSERGETLSR, &lineStatus) == 0 &&
               (lineStatus & TIOCSER_TEMT) == 0;
    }

    bool HoldOutput(bool hold) override {
        return ::ioctl(m_fd.get(), TCXONC, hold ? TCOOFF : TCOON) == 0;
    }

    void FlushOutput() noexcept override { ::ioctl(m_fd.get(), TCFLSH, TCOFLUSH); }

    bool SleepUnlessCancelled(std::chrono::microseconds sleep, bool cancellable) override {
        if (!cancellable) {
            std::this_thread::sleep_for(sleep);
            return true;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sleep);
        const timespec time{static_cast<time_t>(seconds.count()),
                            static_cast<long>((sleep - seconds).count() * 1000)};
        pollfd p{m_cancelFd.get(), POLLIN, 0};
        ::ppoll(&p, 1, &time, nullptr);
        return !m_writer.Cancelled();
    }

    void AllSent() override {
        if (m_txWatched.load(std::memory_order_acquire)) {
            m_txPending.store(true, std::memory_order_release);
            kickWatcher();
        }
    }

    int TimedOutError() const override { return ETIMEDOUT; }

    void setModemLine(int line, bool on) {
        if (::ioctl(m_fd.get(), on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !isUnsupported(errno)) {
            fail(7, errno);
        }
    }

    enum class LineWait { Kernel, Sampling, Gone };

    // The kernel's wait for modem-line changes (TIOCMIWAIT) blocks, so it
    // runs on a helper thread that wakes the watcher; a driver without it
    // leaves the watcher sampling the lines. Watcher thread.
    void startLineWaiter(TComEvents mask) {
        installWakeSignal();
        const int lines =
            (mask.contains(evCTS) ? TIOCM_CTS : 0) | (mask.contains(evDSR) ? TIOCM_DSR : 0) |
            (mask.contains(evRLSD) ? TIOCM_CD : 0) | (mask.contains(evRing) ? TIOCM_RNG : 0);
        m_lineWait.store(LineWait::Kernel, std::memory_order_release);
        m_lineWaiter = std::thread([this, lines] {
            // The signal that ends the wait must reach this thread whatever
            // the program blocks elsewhere.
            sigset_t wake;
            sigemptyset(&wake);
            sigaddset(&wake, wakeSignal());
            ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
            while (!m_stop.load(std::memory_order_acquire)) {
                if (::ioctl(m_fd.get(), TIOCMIWAIT, lines) == 0) {
                    m_linesMoved.store(true, std::memory_order_release);
                    kickWatcher();
                    continue;
                }
                const int err = errno;
                if (err == EINTR) {
                    continue;
                }
                m_lineWait.store(isUnsupported(err) ? LineWait::Sampling : LineWait::Gone,
                                 std::memory_order_release);
                kickWatcher();
                break;
            }
            m_lineWaiterEnded.store(true, std::memory_order_release);
        });
    }

    // Main thread, after the watcher has ended. Only a signal ends a
    // TIOCMIWAIT early; it is sent again until the helper has seen the stop.
    void stopLineWaiter() {
        if (!m_lineWaiter.joinable()) {
            return;
        }
        m_stop.store(true, std::memory_order_release);
        // A program that ignores the signal, or handles it with SA_RESTART, leaves the wait
        // running: then our handler takes the signal over until the helper has stopped, so
        // Close returns within a bound whatever the program did with it.
        // Ignored, the signal is no use; left to its default, it would end the program.
        struct sigaction current {};
        ::sigaction(wakeSignal(), nullptr, &current);
        const bool ownHandler = (current.sa_flags & SA_SIGINFO) != 0 ||
                                (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        const auto takeOverAt = std::chrono::steady_clock::now() +
                                (ownHandler ? kWakeTakeOver : std::chrono::milliseconds(0));
        std::optional<struct sigaction> former;
        while (!m_lineWaiterEnded.load(std::memory_order_acquire)) {
            if (!former && std::chrono::steady_clock::now() >= takeOverAt) {
                const struct sigaction wake = wakeAction();
                former.emplace();
                ::sigaction(wakeSignal(), &wake, &*former);
            }
            ::pthread_kill(m_lineWaiter.native_handle(), wakeSignal());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (former) {
            ::sigaction(wakeSignal(), &*former, nullptr);
        }
        m_lineWaiter.join();
    }

    // What one WaitForEvents watches besides received bytes.
    struct WaitPlan {
        TComEvents mask;
        bool lines = false;     // modem lines, by the helper's kernel wait or by sampling
        bool counters = false;  // error counters, sampled
    };

    // What one poll of a wait looks at.
    struct WaitRound {
        bool tx = false;           // a send-queue-empty is due
        bool sampleLines = false;  // the lines are sampled on the timer
        int timeoutMs = -1;
    };

    // Watcher thread.
    WaitPlan planWait(TComEvents mask) {
        WaitPlan plan;
        plan.mask = mask;
        plan.lines = m_modemSupported && (mask.contains(evCTS) || mask.contains(evDSR) ||
                                          mask.contains(evRLSD) || mask.contains(evRing));
        plan.counters = m_countersSupported && (mask.contains(evError) || mask.contains(evBreak));
        m_txWatched.store(mask.contains(evTxEmpty), std::memory_order_release);
        if (plan.lines && !m_lineWaiter.joinable()) {
            startLineWaiter(mask);
        }
        return plan;
    }

    // Watcher thread: how long the next poll may sleep.
    WaitRound roundOf(const WaitPlan& plan) const {
        WaitRound round;
        round.tx = plan.mask.contains(evTxEmpty) && m_txPending.load(std::memory_order_acquire);
        round.sampleLines =
            plan.lines && m_lineWait.load(std::memory_order_acquire) != LineWait::Kernel;
        if (round.sampleLines || plan.counters) {
            round.timeoutMs = kSampleIntervalMs;
        }
        if (round.tx) {
            round.timeoutMs = kTxEmptyIntervalMs;
        }
        if (m_linesRecheck) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *m_linesRecheck - std::chrono::steady_clock::now());
            const int leftMs = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            round.timeoutMs = round.timeoutMs < 0 ? leftMs : std::min(round.timeoutMs, leftMs);
        }
        return round;
    }

    // Empties the eventfd after it woke a wait; true when that was the stop signal.
    bool takeWakeUp() {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_stopFd.get(), &ignored, sizeof ignored);
        return m_stop.load(std::memory_order_acquire);
    }

    // Watcher thread: the modem lines, error counters and send-queue-empty
    // that this round of the wait was to look at.
    void collectLineEvents(const WaitPlan& plan, const WaitRound& round, WaitResult& result) {
        const bool linesMoved = m_linesMoved.exchange(false, std::memory_order_acq_rel);
        const auto now = std::chrono::steady_clock::now();
        const bool recheckDue = m_linesRecheck && now >= *m_linesRecheck;
        if (plan.lines && (round.sampleLines || linesMoved || recheckDue)) {
            sampleLines(plan.mask, result);
        }
        if (linesMoved) {
            m_linesRecheck = now + kLinesRecheckDelay;
        } else if (recheckDue) {
            m_linesRecheck.reset();
        }
        if (m_lineWait.load(std::memory_order_acquire) == LineWait::Gone) {
            result.gone = true;
        }
        if (plan.counters) {
            sampleCounters(plan.mask, result);
        }
        if (round.tx) {
            int outq = 0;
            if (::ioctl(m_fd.get(), TIOCOUTQ, &outq) != 0 || outq == 0) {
                m_txPending.store(false, std::memory_order_release);
                result.events.insert(evTxEmpty);
            }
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
        NoteModemLineEvents(before, now, mask, result.events);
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

    WriteEngine m_writer;
    UniqueFd m_fd;
    UniqueFd m_stopFd;    // eventfd: the stop signal, and a nudge after a write
    UniqueFd m_cancelFd;  // eventfd: wakes a WriteUnlessCancelled that CancelWrites cut short
    termios2 m_previous;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_txWatched{false};
    std::thread m_lineWaiter;  // started by the watcher, joined by the destructor
    std::atomic<LineWait> m_lineWait{LineWait::Sampling};
    std::atomic<bool> m_linesMoved{false};
    std::atomic<bool> m_lineWaiterEnded{false};
    std::optional<std::chrono::steady_clock::time_point> m_linesRecheck;  // watcher thread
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
    // FIFO or some other special file can have effects of its own, and
    // opening some character devices acts by itself (a watchdog arms), so one
    // that sysfs files under another subsystem is never opened. O_PATH names
    // the node without calling its driver.
    UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!found.valid()) {
        raiseSystemError(1, errno);
    }
    struct stat named {};
    if (::fstat(found.get(), &named) != 0) {
        raiseSystemError(1, errno);
    }
    if (!S_ISCHR(named.st_mode) ||
        !MayBeTerminalDevice("/sys", major(named.st_rdev), minor(named.st_rdev))) {
        raiseSystemError(1, ENOTTY);
    }
    UniqueFd fd;
    if (const int error = OpenExaminedNode(found.get(), named, path,
                                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, fd);
        error != 0) {
        raiseSystemError(1, error);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        raiseSystemError(1, errno);
    }
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev) {
        raiseSystemError(1, ENOTTY);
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
    UniqueFd cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancelFd.valid()) {
        raiseSystemError(1, errno);
    }
    // Last, so that no failure after it leaves the flag set. Before Linux 3.8
    // TIOCEXCL was not implemented on some ttys and failed with EINVAL or
    // ENOTTY; those errors are not fatal.
    if (::ioctl(fd.get(), TIOCEXCL) != 0 && !isUnsupported(errno)) {
        raiseSystemError(1, errno);
    }
    return std::make_unique<LinuxDevice>(std::move(fd), std::move(stopFd), std::move(cancelFd),
                                         previous);
}

}  // namespace vexto
