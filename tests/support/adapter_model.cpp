// The adapter model: the process's open, close, read, write, poll and ioctl,
// with the modelled descriptors answered here and every other call handed to
// the C library's own function.
#include "support/adapter_model.h"

#include <asm/termbits.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PollFn = int (*)(pollfd*, nfds_t, int);
using IoctlFn = int (*)(int, unsigned long, ...);

// The C library's own functions, looked up once when the library is loaded, before any thread
// of the test exists: a lookup on first use would race between the threads that call first.
struct RealFunctions {
    OpenFn open = next<OpenFn>("open");
    OpenFn open64 = next<OpenFn>("open64");
    CloseFn close = next<CloseFn>("close");
    ReadFn read = next<ReadFn>("read");
    WriteFn write = next<WriteFn>("write");
    PollFn poll = next<PollFn>("poll");
    IoctlFn ioctl = next<IoctlFn>("ioctl");
};
const RealFunctions* g_real = nullptr;

__attribute__((constructor)) void lookUpRealFunctions() {
    static const RealFunctions functions;
    g_real = &functions;
}

const RealFunctions& real() {
    if (g_real == nullptr) {
        lookUpRealFunctions();  // a call while the loader is still running constructors
    }
    return *g_real;
}

OpenFn realOpen() {
    return real().open;
}
OpenFn realOpen64() {
    return real().open64;
}
CloseFn realClose() {
    return real().close;
}
ReadFn realRead() {
    return real().read;
}
WriteFn realWrite() {
    return real().write;
}
PollFn realPoll() {
    return real().poll;
}
IoctlFn realIoctl() {
    return real().ioctl;
}

struct Model {
    explicit Model(std::string p, vexto::test::AdapterModel::Options o)
        : path(std::move(p)), device(deviceOf(path)), options(o) {}

    static dev_t deviceOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_rdev : dev_t{};
    }

    const std::string path;
    // The device is known by its node, whatever name opened it (a link, /proc/self/fd/N).
    const dev_t device;
    const vexto::test::AdapterModel::Options options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<int> fds;
    std::deque<char> output;
    std::uint64_t flushes = 0;  // so a drain step never pops bytes a flush took
    std::uint64_t discarded = 0;
    speed_t rate = 9600;
    bool hardwareFlow = false;
    bool hungUp = false;
    bool deviceReading = true;
    bool writing = false;        // the drain thread is writing to one of fds
    bool suspended = false;      // output held by TCXONC TCOOFF
    bool countsHeld = false;     // TIOCOUTQ waits while set
    std::size_t heldCounts = 0;  // callers waiting in TIOCOUTQ
    int inputBits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    int outputBits = 0;
    serial_icounter_struct counts{};
    std::atomic<std::uint64_t> calls{0};

    bool stopDrain = false;
    std::thread drain;

    bool isAdapter(int fd) const {
        std::lock_guard lock(mutex);
        return fds.count(fd) != 0;
    }
    bool held() const {
        return suspended || !deviceReading || (hardwareFlow && (inputBits & TIOCM_CTS) == 0);
    }
    double bytesPerSecond() const {
        return options.bytesPerSecond > 0 ? static_cast<double>(options.bytesPerSecond)
                                          : rate / 10.0;
    }

    // Moves queued output into the pty at the line's rate.
    void drainLoop() {
        double credit = 0;
        auto last = Clock::now();
        std::unique_lock lock(mutex);
        while (!stopDrain) {
            changed.wait_for(lock, 1ms);
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - last).count();
            last = now;
            if (output.empty() || held() || fds.empty() || hungUp) {
                credit = 0;
                continue;
            }
            // A few milliseconds of credit at most: a line does not burst.
            credit = std::min(credit + seconds * bytesPerSecond(),
                              std::max(bytesPerSecond() * 0.005, 1.0));
            const auto n = std::min(output.size(), static_cast<std::size_t>(credit));
            if (n == 0) {
                continue;
            }
            const std::vector<char> bytes(output.begin(), output.begin() + static_cast<long>(n));
            const int fd = *fds.begin();
            const std::uint64_t flushesBefore = flushes;
            writing = true;
            lock.unlock();
            const ssize_t w = realWrite()(fd, bytes.data(), bytes.size());
            const int err = errno;
            lock.lock();
            writing = false;
            changed.notify_all();
            if (w > 0) {
                credit -= static_cast<double>(w);
                if (flushes == flushesBefore) {
                    output.erase(output.begin(), output.begin() + w);
                }
                changed.notify_all();
            } else if (w < 0 && err != EAGAIN && err != EINTR) {
                hungUp = true;
                changed.notify_all();
            }
        }
    }

    void discardOutput() {
        discarded += output.size();
        output.clear();
        ++flushes;
        changed.notify_all();
    }

    void setInput(int bits) {
        const int flipped = inputBits ^ bits;
        counts.cts += (flipped & TIOCM_CTS) ? 1 : 0;
        counts.dsr += (flipped & TIOCM_DSR) ? 1 : 0;
        counts.dcd += (flipped & TIOCM_CAR) ? 1 : 0;
        counts.rng += ((bits & ~inputBits) & TIOCM_RNG) ? 1 : 0;
        inputBits = bits;
        changed.notify_all();
    }

    // TIOCMIWAIT: returns when a line in `mask` changes or the line hangs up;
    // a signal ends the wait with EINTR, as in the kernel.
    int waitForLines(int mask) {
        std::unique_lock lock(mutex);
        const serial_icounter_struct start = counts;
        auto moved = [&] {
            return ((mask & TIOCM_CTS) && counts.cts != start.cts) ||
                   ((mask & TIOCM_DSR) && counts.dsr != start.dsr) ||
                   ((mask & TIOCM_CD) && counts.dcd != start.dcd) ||
                   ((mask & TIOCM_RNG) && counts.rng != start.rng);
        };
        while (!moved()) {
            if (hungUp) {
                errno = EIO;
                return -1;
            }
            lock.unlock();
            // Sleeps in a call a signal can cut short.
            const timespec slice{0, 2'000'000};
            const int r = ::ppoll(nullptr, 0, &slice, nullptr);
            const int err = errno;
            lock.lock();
            if (r < 0 && err == EINTR) {
                errno = EINTR;
                return -1;
            }
        }
        return 0;
    }

    int ioctl(int fd, unsigned long request, void* arg) {
        std::unique_lock lock(mutex);
        switch (request) {
            case TIOCMGET:
                *static_cast<int*>(arg) = inputBits | outputBits;
                return 0;
            case TIOCMBIS:
                outputBits |= *static_cast<int*>(arg) & (TIOCM_DTR | TIOCM_RTS);
                return 0;
            case TIOCMBIC:
                outputBits &= ~*static_cast<int*>(arg);
                return 0;
            case TIOCMSET:
                outputBits = *static_cast<int*>(arg) & (TIOCM_DTR | TIOCM_RTS);
                return 0;
            case TIOCGICOUNT:
                *static_cast<serial_icounter_struct*>(arg) = counts;
                return 0;
            case TIOCMIWAIT:
                if (!options.modemWait) {
                    errno = EINVAL;
                    return -1;
                }
                lock.unlock();
                return waitForLines(static_cast<int>(reinterpret_cast<std::uintptr_t>(arg)));
            case TIOCOUTQ:
                if (countsHeld) {
                    ++heldCounts;
                    changed.notify_all();
                    changed.wait(lock, [&] { return !countsHeld; });
                    --heldCounts;
                }
                // A driver counts its queue under its own lock: bytes the line is carrying
                // right now have left it, and must not be counted as still queued.
                changed.wait(lock, [&] { return !writing; });
                *static_cast<int*>(arg) = static_cast<int>(output.size());
                return 0;
            case TCXONC: {
                // Output is held at once: the line finishes only what it is carrying.
                const auto action = static_cast<int>(reinterpret_cast<std::uintptr_t>(arg));
                if (action == TCOOFF || action == TCOON) {
                    changed.wait(lock, [&] { return !writing; });
                    suspended = action == TCOOFF;
                    changed.notify_all();
                    return 0;
                }
                break;
            }
            case TCFLSH: {
                changed.wait(lock, [&] { return !writing; });
                const auto which = static_cast<int>(reinterpret_cast<std::uintptr_t>(arg));
                if (which == TCOFLUSH || which == TCIOFLUSH) {
                    discardOutput();
                }
                // The model's queue is the driver's output queue; what the pty holds has left
                // the line already and is the device's, which no flush of ours can take back.
                if (which == TCOFLUSH) {
                    return 0;
                }
                lock.unlock();
                return realIoctl()(fd, request, reinterpret_cast<void*>(std::uintptr_t{TCIFLUSH}));
            }
            case TCSBRK:
                if (arg != nullptr) {  // tcdrain
                    changed.wait(lock, [&] { return output.empty() || hungUp; });
                    return 0;
                }
                break;
            case TCSETS2:
            case TCSETSW2:
            case TCSETSF2: {
                const auto* t = static_cast<const termios2*>(arg);
                rate = t->c_ospeed;
                hardwareFlow = (t->c_cflag & CRTSCTS) != 0;
                changed.notify_all();
                break;
            }
            default:
                break;
        }
        lock.unlock();
        return realIoctl()(fd, request, arg);
    }

    ssize_t write(int fd, const void* data, size_t size) {
        std::lock_guard lock(mutex);
        (void)fd;
        if (hungUp) {
            errno = EIO;
            return -1;
        }
        const std::size_t room =
            options.outputQueueSize - std::min(options.outputQueueSize, output.size());
        if (size > 0 && room == 0) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t n = std::min(size, room);
        const auto* bytes = static_cast<const char*>(data);
        output.insert(output.end(), bytes, bytes + n);
        changed.notify_all();
        return static_cast<ssize_t>(n);
    }

    bool hasRoom() const {
        std::lock_guard lock(mutex);
        return output.size() < options.outputQueueSize;
    }
};

std::atomic<Model*> g_model{nullptr};

Model* adapterFor(int fd) {
    Model* m = g_model.load(std::memory_order_acquire);
    return m != nullptr && m->isAdapter(fd) ? m : nullptr;
}

int openWith(OpenFn real, const char* path, int flags, mode_t mode) {
    const int fd = real(path, flags, mode);
    if (fd < 0) {
        return fd;
    }
    Model* m = g_model.load(std::memory_order_acquire);
    struct stat st {};
    // A descriptor made with O_PATH only names the node; it reaches no driver.
    if (m != nullptr && (flags & O_PATH) == 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == m->device) {
        std::lock_guard lock(m->mutex);
        m->fds.insert(fd);
        m->hungUp = false;
        m->calls.fetch_add(1);
    }
    return fd;
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openWith(realOpen(), path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openWith(realOpen64(), path, flags, mode);
}

int close(int fd) {
    if (Model* m = adapterFor(fd)) {
        std::unique_lock lock(m->mutex);
        // A write of the drain in flight finishes on this descriptor before it goes, so
        // that it never lands on a closed or reused number.
        m->changed.wait(lock, [m] { return !m->writing; });
        m->calls.fetch_add(1);
        m->fds.erase(fd);
        if (m->fds.empty()) {
            m->discardOutput();
        }
    }
    return realClose()(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (Model* m = adapterFor(fd)) {
        m->calls.fetch_add(1);
    }
    return realRead()(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (Model* m = adapterFor(fd)) {
        m->calls.fetch_add(1);
        return m->write(fd, data, size);
    }
    return realWrite()(fd, data, size);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
    Model* m = g_model.load(std::memory_order_acquire);
    int outputAsked = -1;
    if (m != nullptr) {
        bool counted = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (m->isAdapter(fds[i].fd)) {
                if (!counted) {
                    m->calls.fetch_add(1);
                    counted = true;
                }
                if ((fds[i].events & POLLOUT) != 0) {
                    outputAsked = static_cast<int>(i);
                }
            }
        }
    }
    if (outputAsked < 0) {
        return realPoll()(fds, count, timeoutMs);
    }
    // Room in the modelled output queue is what POLLOUT reports; the pty's
    // own answer for it is left out, the rest asked of the kernel in slices.
    pollfd& adapter = fds[outputAsked];
    adapter.events = static_cast<short>(adapter.events & ~POLLOUT);
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int ready = 0;
    for (;;) {
        const bool room = m->hasRoom();
        const int slice = room ? 0 : 1;
        ready = realPoll()(fds, count, slice);
        if (ready < 0) {
            break;
        }
        if (room) {
            if ((adapter.revents & ~POLLOUT) == 0) {
                ++ready;
            }
            adapter.revents = static_cast<short>(adapter.revents | POLLOUT);
        }
        if (ready > 0 || (timeoutMs >= 0 && Clock::now() >= end)) {
            break;
        }
    }
    adapter.events = static_cast<short>(adapter.events | POLLOUT);
    return ready;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (Model* m = adapterFor(fd)) {
        m->calls.fetch_add(1);
        return m->ioctl(fd, request, arg);
    }
    return realIoctl()(fd, request, arg);
}

}  // extern "C"

namespace vexto::test {

AdapterModel::AdapterModel(std::string slavePath, Options options) {
    // The C library's functions are looked up now, on one thread, not first by two threads
    // at once inside calls of the connection and the test.
    realOpen();
    realOpen64();
    realClose();
    realRead();
    realWrite();
    realPoll();
    realIoctl();
    auto* m = new Model(std::move(slavePath), options);
    m->drain = std::thread([m] { m->drainLoop(); });
    g_model.store(m, std::memory_order_release);
}

AdapterModel::~AdapterModel() {
    Model* m = g_model.exchange(nullptr, std::memory_order_acq_rel);
    {
        std::lock_guard lock(m->mutex);
        m->stopDrain = true;
        m->countsHeld = false;
        m->changed.notify_all();
    }
    m->drain.join();
    // The connection it served has been closed before the model goes, so
    // no call of another thread still holds it.
    delete m;
}

void AdapterModel::SetInputLines(bool cts, bool dsr, bool dcd, bool ring) {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    m->setInput((cts ? TIOCM_CTS : 0) | (dsr ? TIOCM_DSR : 0) | (dcd ? TIOCM_CAR : 0) |
                (ring ? TIOCM_RNG : 0));
}

std::uint64_t AdapterModel::SystemCalls() const {
    return g_model.load(std::memory_order_acquire)->calls.load();
}

bool AdapterModel::DtrOn() const {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    return (m->outputBits & TIOCM_DTR) != 0;
}

bool AdapterModel::RtsOn() const {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    return (m->outputBits & TIOCM_RTS) != 0;
}

std::size_t AdapterModel::OutputQueued() const {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    return m->output.size();
}

void AdapterModel::SetDeviceReading(bool reading) {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    m->deviceReading = reading;
    m->changed.notify_all();
}

std::uint64_t AdapterModel::OutputDiscarded() const {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    return m->discarded;
}

void AdapterModel::HoldQueueCounts(bool hold) {
    Model* m = g_model.load(std::memory_order_acquire);
    std::lock_guard lock(m->mutex);
    m->countsHeld = hold;
    m->changed.notify_all();
}

bool AdapterModel::WaitForHeldCount(std::chrono::milliseconds timeout) const {
    Model* m = g_model.load(std::memory_order_acquire);
    std::unique_lock lock(m->mutex);
    return m->changed.wait_for(lock, timeout, [m] { return m->heldCounts > 0; });
}

}  // namespace vexto::test
