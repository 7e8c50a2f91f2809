// A serial device played on a pseudo-terminal, for trying the program, its
// end-to-end tests and benchmarks without hardware.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "files/linux/unique_fd.h"
#include "simulated_device.h"

namespace {

using vexto::UniqueFd;
using vexto::sim::LinePacer;
using vexto::sim::SimulatorOptions;

constexpr std::size_t kChunk = 64 * 1024;
// Without a client the master reports POLLHUP at once, so waiting for one
// cannot block on the master; it is sampled at this interval instead.
constexpr int kClientSampleMs = 20;

// Takes a plain text so that errno is read before anything is allocated.
[[noreturn]] void throwErrno(const char* what) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), what);
}

[[noreturn]] void throwError(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// A symbolic link to the terminal, removed again if it still points there.
class LinkKeeper {
public:
    LinkKeeper(std::string linkPath, std::string target)
        : m_path(std::move(linkPath)), m_target(std::move(target)) {
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            throw std::runtime_error(m_path +
                                     " exists and is not a symbolic link; not replacing it");
        }
        // Made beside the target name and renamed over it, so a link left by
        // an earlier run is swapped in one step.
        const std::string temporary = m_path + ".tmp" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(m_target.c_str(), temporary.c_str()) != 0) {
            const int err = errno;
            throwError(err, "cannot create link " + temporary);
        }
        if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
            const int err = errno;
            ::unlink(temporary.c_str());
            throwError(err, "cannot create link " + m_path);
        }
    }
    ~LinkKeeper() {
        std::vector<char> buffer(m_target.size() + 2);
        const ssize_t n = ::readlink(m_path.c_str(), buffer.data(), buffer.size());
        if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == m_target) {
            ::unlink(m_path.c_str());
        }
    }
    LinkKeeper(const LinkKeeper&) = delete;
    LinkKeeper& operator=(const LinkKeeper&) = delete;

private:
    std::string m_path;
    std::string m_target;
};

// What the device sends on its own: a file's bytes or random bytes.
class OwnOutput {
public:
    explicit OwnOutput(const SimulatorOptions& options)
        : m_randomLeft(options.randomBytes),
          m_random(options.seed),
          m_hadOutput(options.randomBytes > 0 || !options.streamFile.empty()) {
        if (!options.streamFile.empty()) {
            m_file.open(options.streamFile, std::ios::binary);
            if (!m_file) {
                throw std::runtime_error("cannot read " + options.streamFile);
            }
        }
    }

    void appendTo(std::string& out) {
        if (m_file.is_open()) {
            const std::size_t old = out.size();
            out.resize(old + kChunk);
            m_file.read(out.data() + old, static_cast<std::streamsize>(kChunk));
            out.resize(old + static_cast<std::size_t>(m_file.gcount()));
            if (!m_file) {
                m_file.close();
            }
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_randomLeft, kChunk));
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<char>(m_random() & 0xFF));
        }
        m_randomLeft -= n;
    }

    /// True when there was something to send and all of it has been handed out.
    bool exhausted() const { return m_hadOutput && m_randomLeft == 0 && !m_file.is_open(); }

private:
    std::ifstream m_file;
    std::uint64_t m_randomLeft;
    std::mt19937_64 m_random;
    bool m_hadOutput;
};

class Simulator {
public:
    explicit Simulator(const SimulatorOptions& options)
        : m_options(options),
          m_own(options),
          m_pacer(options.lineRate),
          m_line(std::max(options.lineRate, 1)) {}

    int run() {
        blockEndSignals();
        while (true) {
            openTerminal();
            std::optional<LinkKeeper> link;
            if (!m_options.linkPath.empty()) {
                link.emplace(m_options.linkPath, m_slavePath);
            }
            std::cout << m_slavePath << std::endl;

            while (true) {
                if (!waitForClient()) {
                    break;
                }
                const bool clientLeft = serveClient();
                reportDropped();
                if (!clientLeft || m_options.exitOnClose) {
                    break;
                }
            }
            if (!m_pulledOut) {
                return 0;
            }
            // Pulled out: the client's line hangs up as the master closes,
            // then the link goes, in the order an adapter's node and links go.
            m_master.reset();
            link.reset();
            m_out.clear();
            m_sent = 0;
            m_pulledOut = false;
            if (!waitForPlugIn()) {
                return 0;
            }
            // A device starts afresh when plugged in, with what it sends first.
            m_own = OwnOutput(m_options);
            m_reportedAllSent = false;
        }
    }

private:
    void blockEndSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGUSR1);
        sigaddset(&set, SIGUSR2);
        if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
            throwErrno("sigprocmask");
        }
        m_signals = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (m_signals.get() < 0) {
            throwErrno("signalfd");
        }
        ::signal(SIGPIPE, SIG_IGN);
    }

    void openTerminal() {
        m_master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (m_master.get() < 0) {
            throwErrno("posix_openpt");
        }
        if (::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
            throwErrno("cannot unlock the pseudo-terminal");
        }
        char name[256] = {};
        if (::ptsname_r(m_master.get(), name, sizeof name) != 0) {
            throwErrno("ptsname");
        }
        m_slavePath = name;
        // Raw mode is set through a slave descriptor of our own. The line keeps
        // it after that descriptor is closed, for as long as the master lives;
        // without it the slave would echo our answers back to us.
        UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.get() < 0) {
            const int err = errno;
            throwError(err, "cannot open " + m_slavePath);
        }
        termios t{};
        if (::tcgetattr(slave.get(), &t) != 0) {
            throwErrno("tcgetattr");
        }
        ::cfmakeraw(&t);
        if (::tcsetattr(slave.get(), TCSANOW, &t) != 0) {
            throwErrno("tcsetattr");
        }
        if (::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK) != 0) {
            throwErrno("fcntl");
        }
    }

    // Whether a signal ends serving this terminal: an end signal, or SIGUSR1
    // pulling the device out (which sets m_pulledOut). A plug-in while
    // plugged in changes nothing.
    bool endRequested() {
        signalfd_siginfo info{};
        while (::read(m_signals.get(), &info, sizeof info) == sizeof info) {
            if (info.ssi_signo != SIGUSR2) {
                m_pulledOut = info.ssi_signo == SIGUSR1;
                return true;
            }
        }
        return false;
    }

    // True at SIGUSR2, false at an end signal; a second pull-out changes nothing.
    bool waitForPlugIn() {
        while (true) {
            pollfd sig{m_signals.get(), POLLIN, 0};
            if (::poll(&sig, 1, -1) < 0 && errno != EINTR) {
                throwErrno("poll");
            }
            signalfd_siginfo info{};
            if (::read(m_signals.get(), &info, sizeof info) == sizeof info &&
                info.ssi_signo != SIGUSR1) {
                return info.ssi_signo == SIGUSR2;
            }
        }
    }

    // False when an end signal came first.
    bool waitForClient() {
        while (true) {
            pollfd master{m_master.get(), 0, 0};
            if (::poll(&master, 1, 0) < 0 && errno != EINTR) {
                throwErrno("poll");
            }
            if ((master.revents & POLLHUP) == 0) {
                return true;
            }
            pollfd sig{m_signals.get(), POLLIN, 0};
            if (::poll(&sig, 1, kClientSampleMs) > 0 && endRequested()) {
                return false;
            }
        }
    }

    // When and how the next bytes may go out, decided before each wait.
    struct WritePlan {
        bool mayWrite = false;
        // A line without flow control does not wait for room: it sends when the bytes are due.
        bool waitForRoom = false;
        int timeoutMs = -1;
    };

    // Answers and sends until the client closes the line. False when an end
    // signal came first.
    bool serveClient() {
        std::vector<char> buffer(kChunk);
        // The line was idle while no one listened: nothing is due for that time.
        m_line.idle();
        m_pacer.stopped();
        while (true) {
            topUpOutput();
            const WritePlan plan = planWrite();
            pollfd fds[2] = {
                {m_master.get(), static_cast<short>(POLLIN | (plan.waitForRoom ? POLLOUT : 0)), 0},
                {m_signals.get(), POLLIN, 0},
            };
            if (::poll(fds, 2, plan.timeoutMs) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("poll");
            }
            if ((fds[1].revents & POLLIN) != 0 && endRequested()) {
                return false;
            }
            if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                return true;  // the last slave descriptor was closed
            }
            const bool clientGone = ((fds[0].revents & POLLIN) != 0 && !readAnswers(buffer)) ||
                                    (plan.mayWrite && m_options.dropOverflow && !writeDueBytes()) ||
                                    ((fds[0].revents & POLLOUT) != 0 && !writePacedBytes());
            if (clientGone) {
                return true;
            }
        }
    }

    // Lets a test know when the last of the device's own bytes has gone to the terminal.
    void reportAllSent() {
        if (!m_reportedAllSent && m_own.exhausted() && m_sent == m_out.size()) {
            m_reportedAllSent = true;
            std::cerr << "sent" << std::endl;
        }
    }

    void topUpOutput() {
        if (m_out.size() - m_sent < kChunk) {
            m_out.erase(0, m_sent);
            m_sent = 0;
            m_own.appendTo(m_out);
        }
    }

    WritePlan planWrite() {
        const bool pending = m_sent < m_out.size();
        const auto now = LinePacer::Clock::now();
        WritePlan plan;
        LinePacer::Clock::duration wait{};
        if (m_options.dropOverflow) {
            if (!pending) {
                m_line.idle();
            }
            plan.mayWrite = pending && m_line.due(now) > 0;
            wait = m_line.waitAfter(now);
        } else {
            if (!pending) {
                m_pacer.stopped();
            }
            wait = m_pacer.waitAfter(now);
            plan.mayWrite = pending && wait == LinePacer::Clock::duration::zero();
        }
        if (pending && !plan.mayWrite) {
            plan.timeoutMs = std::max(
                1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
        plan.waitForRoom = plan.mayWrite && !m_options.dropOverflow;
        if (plan.mayWrite && m_options.dropOverflow) {
            plan.timeoutMs = 0;
        }
        return plan;
    }

    // False when the client has gone.
    bool readAnswers(std::vector<char>& buffer) {
        const ssize_t n = ::read(m_master.get(), buffer.data(), buffer.size());
        if (n > 0) {
            vexto::sim::AppendDeviceAnswers(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), m_out);
            return true;
        }
        return n != 0 && (errno == EAGAIN || errno == EINTR);
    }

    // Without flow control: the bytes due go out, and what the line cannot take is dropped.
    // False when the client has gone.
    bool writeDueBytes() {
        const std::size_t n = std::min(m_line.due(LinePacer::Clock::now()), m_out.size() - m_sent);
        const ssize_t written = ::write(m_master.get(), m_out.data() + m_sent, n);
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        m_line.offered(n, written > 0 ? static_cast<std::size_t>(written) : 0);
        m_sent += n;
        return true;
    }

    // With flow control: as much as the pacer allows and the line takes. False when the client
    // has gone.
    bool writePacedBytes() {
        const auto n = m_pacer.allowance(LinePacer::Clock::now(), m_out.size() - m_sent);
        const ssize_t written = ::write(m_master.get(), m_out.data() + m_sent, n);
        const int err = written < 0 ? errno : 0;
        if (written < 0 && err != EAGAIN && err != EINTR) {
            return false;
        }
        if (written > 0) {
            m_sent += static_cast<std::size_t>(written);
            m_pacer.sent(LinePacer::Clock::now(), static_cast<std::size_t>(written));
            reportAllSent();
        }
        // The pty is full: the reader has stalled, and its line with it.
        if (written < static_cast<ssize_t>(n) && err != EINTR) {
            m_pacer.stopped();
        }
        return true;
    }

    void reportDropped() {
        if (m_options.dropOverflow) {
            std::cerr << "dropped " << m_line.dropped() << " of " << m_line.offeredTotal()
                      << " bytes sent" << std::endl;
        }
    }

    const SimulatorOptions& m_options;
    OwnOutput m_own;
    LinePacer m_pacer;
    vexto::sim::FixedRateLine m_line;
    UniqueFd m_signals;
    UniqueFd m_master;
    std::string m_slavePath;
    std::string m_out;  // answers and own output, in the order they go out
    std::size_t m_sent = 0;
    bool m_reportedAllSent = false;
    bool m_pulledOut = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string program =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vexto-sim";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version" || std::string_view(argv[i]) == "-V") {
            std::cout << program << " " << VEXTO_VERSION << '\n';
            return 0;
        }
    }
    SimulatorOptions options;
    try {
        options =
            vexto::sim::ParseSimulatorOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vexto::sim::UsageError& error) {
        std::cerr << program << ": " << error.what() << "\nTry '" << program
                  << " --help' for more information.\n";
        return 2;
    }
    if (options.help) {
        std::cout << vexto::sim::SimulatorUsage(program);
        return 0;
    }
    try {
        Simulator simulator(options);
        return simulator.run();
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << '\n';
        return 1;
    }
}
