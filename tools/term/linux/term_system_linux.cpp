/*
 * Gives the program its POSIX side: writes to the standard streams, local time text, and a
 * poll-based loop that sleeps on a wake counter, end signals, standard input and one descriptor of
 * the caller's. Constructing MainLoop blocks the end signals and takes them through a signalfd, so
 * they turn up in Wait as readable data instead of interrupting code; destroying it puts back the
 * former mask and SIGPIPE action. Wait only reports that input is ready; the bytes are then
 * fetched with ReadInput.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "files/linux/unique_fd.h"
#include "term_system.h"

namespace vexto::term {
namespace {

int descriptorOf(StdStream stream) {
    switch (stream) {
        case StdStream::Input:
            return STDIN_FILENO;
        case StdStream::Output:
            return STDOUT_FILENO;
        case StdStream::Error:
            return STDERR_FILENO;
    }
    return -1;
}

// Copies errno first, before building the exception can change it.
[[noreturn]] void throwErrno(const char* what) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

bool IsTerminal(StdStream stream) {
    return ::isatty(descriptorOf(stream)) == 1;
}

// Loops because write may take only part of the bytes. False means an error other than EINTR or
// EAGAIN, and some of the bytes may already be out by then.
bool WriteAll(StdStream stream, std::string_view bytes) {
    const int fd = descriptorOf(stream);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                // A descriptor left non-blocking by whoever shares it: wait for room.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string LocalTimeOfDay(std::chrono::system_clock::time_point at) {
    // Seconds and fraction come from one millisecond count, so they always belong together: 61234
    // ms gives 61 s and ".234".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(millis / 1000);
    tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

struct MainLoop::State {
    UniqueFd wake;
    UniqueFd signals;
    sigset_t previousMask{};
    struct sigaction previousPipe {};
};

MainLoop::MainLoop() : m_state(std::make_unique<State>()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // the terminal closed: the capture's tail is still written
    if (::pthread_sigmask(SIG_BLOCK, &set, &m_state->previousMask) != 0) {
        throwErrno("pthread_sigmask");
    }
    m_state->signals = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (m_state->signals.get() < 0) {
        throwErrno("signalfd");
    }
    m_state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_state->wake.get() < 0) {
        throwErrno("eventfd");
    }
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE, so WriteAll
    // returns false instead of the process being killed.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &m_state->previousPipe);
}

MainLoop::~MainLoop() {
    ::sigaction(SIGPIPE, &m_state->previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &m_state->previousMask, nullptr);
}

// Adds one to the eventfd's counter. Several calls before the loop looks merge into a single wake,
// because one read in Wait resets the whole count.
void MainLoop::Wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the loop; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = ::write(m_state->wake.get(), &one, sizeof one);
}

MainLoop::Woken MainLoop::Wait(std::optional<std::chrono::milliseconds> timeout, bool input,
                               std::intptr_t watch) {
    // poll skips entries with a negative descriptor, which is how input and watch are switched off
    // without changing the indexes used below.
    pollfd fds[4] = {
        {m_state->wake.get(), POLLIN, 0},
        {m_state->signals.get(), POLLIN, 0},
        {input ? STDIN_FILENO : -1, POLLIN, 0},
        {static_cast<int>(watch), POLLIN, 0},
    };
    // No timeout means waiting without limit. A negative one becomes 0, and a long one is capped
    // to fit poll's int: 2,000,000 ms returns after 1,000,000 with nothing set, as a timeout does.
    int ms = -1;
    if (timeout) {
        ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            std::max<std::chrono::milliseconds::rep>(timeout->count(), 0), 1'000'000));
    }
    Woken woken;
    if (::poll(fds, 4, ms) < 0) {
        if (errno == EINTR) {
            return woken;
        }
        throwErrno("poll");
    }
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // The read resets the counter; without it every later poll would return at once.
        [[maybe_unused]] const ssize_t n = ::read(m_state->wake.get(), &count, sizeof count);
        woken.wake = true;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        // Drains every queued signal, so several of them show up as one endSignal.
        while (::read(m_state->signals.get(), &info, sizeof info) == sizeof info) {
            woken.endSignal = true;
        }
    }
    // A closed or hung-up input counts as readable: the read then finds its end.
    woken.input = input && fds[2].revents != 0;
    woken.watch = watch >= 0 && fds[3].revents != 0;
    return woken;
}

// An empty string means nothing is there yet, no value that input is over. Call it after Wait
// reports input, since a blocking standard input would otherwise hold up the loop.
std::optional<std::string> MainLoop::ReadInput() {
    std::string buffer(64 * 1024, '\0');
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n > 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return std::string();
        }
        return std::nullopt;  // its end, or an input that cannot be read
    }
}

}  // namespace vexto::term
