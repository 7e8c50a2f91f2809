#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "qt/termination_signals.h"

namespace vexto {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler may only touch these: a pipe that wakes the main thread, and whether a signal
// was taken already.
int g_wakeFd = -1;
std::atomic<bool> g_taken{false};

void onSignal(int signal) {
    if (g_taken.exchange(true)) {
        // The second request: end now, as the signal would have without a handler.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFd, &byte, 1);
    errno = saved;
}

}  // namespace

struct TerminationSignals::Platform {
    int pipe[2] = {-1, -1};
    std::array<struct sigaction, kSignals.size()> former{};
    std::unique_ptr<QSocketNotifier> notifier;  // on the pipe's reading end

    Platform() {
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        g_wakeFd = pipe[1];
        g_taken = false;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &action, &former[i]);
        }
    }
    ~Platform() {
        notifier.reset();
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &former[i], nullptr);
        }
        g_wakeFd = -1;
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
};

TerminationSignals::TerminationSignals(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd)), m_platform(std::make_unique<Platform>()) {
    m_platform->notifier =
        std::make_unique<QSocketNotifier>(m_platform->pipe[0], QSocketNotifier::Read);
    connect(m_platform->notifier.get(), &QSocketNotifier::activated, this,
            &TerminationSignals::taken);
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::Rearm() {
    g_taken = false;
    m_platform->notifier->setEnabled(true);
}

void TerminationSignals::taken() {
    char bytes[16];
    while (::read(m_platform->pipe[0], bytes, sizeof bytes) > 0) {
    }
    // Once only: a second signal never gets here, it ends the process in the handler.
    m_platform->notifier->setEnabled(false);
    if (m_onEnd) {
        m_onEnd();
    }
}

}  // namespace vexto
