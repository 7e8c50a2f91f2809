/*
 * Runs a real ser2net process in front of a serial device and finds out which TCP port it listens
 * on. The constructor and restart() both go through start(), which writes the configuration,
 * spawns the process and then waits in listeningPort(). That wait matches the socket inodes among
 * the process's descriptors with the kernel's TCP tables. The process id and the port are the
 * shared state: kill() clears the first and keeps the second, so a restart comes back under the
 * same portName().
 */
#include "support/linux/ser2net_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vexto::test {

namespace {

// The socket inodes a process has open.
std::set<std::string> socketInodes(pid_t pid) {
    // An empty set means no sockets yet or a process whose folder cannot be opened; the caller
    // simply looks again.
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return inodes;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char target[256];
        const std::string path = folder + "/" + entry->d_name;
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string link(target, static_cast<std::size_t>(n));
        if (link.starts_with("socket:[") && link.back() == ']') {
            // Cuts away the 8 characters in front and the closing bracket: "socket:[12345]" has 14
            // characters, so 14 - 9 = 5 are kept, "12345".
            inodes.insert(link.substr(8, link.size() - 9));
        }
    }
    ::closedir(dir);
    return inodes;
}

// The TCP port one of `inodes` listens on, from the kernel's table; 0 for none yet.
std::uint16_t listeningPortOf(const std::set<std::string>& inodes) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of the table holds column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is LISTEN; the inode test leaves out listeners of other processes.
            if (state == "0A" && inodes.contains(inode)) {
                // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives
                // 1F90, which is 8080.
                return static_cast<std::uint16_t>(
                    std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
            }
        }
    }
    return 0;
}

}  // namespace

Ser2netServer::Ser2netServer(std::string devicePath, Options options)
    : m_devicePath(std::move(devicePath)), m_options(std::move(options)) {
    // Port 0 lets the kernel choose a free one, so servers running side by side do not collide.
    start(0);
}

Ser2netServer::~Ser2netServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string Ser2netServer::portName() const {
    return std::string(m_options.accepter == Accepter::Rfc2217 ? "rfc2217://" : "tcp://") +
           "127.0.0.1:" + std::to_string(m_port);
}

// SIGKILL ends ser2net without an orderly shutdown, and waiting for it reaps the child before a
// restart takes the port again. With m_pid at -1, a second call and the destructor do nothing.
void Ser2netServer::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

void Ser2netServer::restart() {
    kill();
    start(m_port);
}

void Ser2netServer::start(std::uint16_t port) {
    const std::string accepter =
        m_options.accepter == Accepter::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp";
    const auto config = m_dir / "ser2net.yaml";
    {
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &device\n"
            << "  accepter: " << accepter << ",127.0.0.1," << port << "\n"
            << "  connector: serialdev," << m_devicePath << ",9600n81,local\n"
            << "  options:\n"
            << "    kickolduser: false\n";
    }
    const std::string pidFile = (m_dir / "ser2net.pid").string();
    const std::string configPath = config.string();
    std::vector<std::string> args{"ser2net", "-n", "-u", "-c", configPath, "-P", pidFile};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and outlive
    // the spawn; the same holds for env and envp.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // The preload goes only into the child's environment; the test process keeps its own
    // unchanged.
    if (!m_options.preload.empty()) {
        env.push_back("LD_PRELOAD=" + m_options.preload);
        env.push_back(m_options.preloadSetting);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Its notices (an mdns it cannot start) would only clutter the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&m_pid, "ser2net", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Keeps kill() from signalling a process that was never started.
        m_pid = -1;
        throw std::runtime_error("cannot start ser2net (scripts/install-deps installs it)");
    }
    m_port = listeningPort(std::chrono::seconds(10));
    // A first start accepts whichever port was found; a restart must get the one it asked for, or
    // clients holding the old name could not reconnect.
    if (m_port == 0 || (port != 0 && m_port != port)) {
        throw std::runtime_error("ser2net did not listen (see its configuration in " +
                                 m_dir.path().string() + ")");
    }
}

std::uint16_t Ser2netServer::listeningPort(std::chrono::milliseconds limit) const {
    // ser2net writes its pid file once it has set up its accepters; the file's creation in the
    // test's folder is the event waited for, the process table then tells the port.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, m_dir.path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint16_t port = 0;
    for (;;) {
        // Looked up before each wait, so a port that is already open needs no event.
        port = listeningPortOf(socketInodes(m_pid));
        if (port != 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            break;  // it ended: a port it could not take
        }
        pollfd p{watch, POLLIN, 0};
        // Bounded, as the port may show a moment after the file.
        ::poll(&p, 1, 50);
        char events[4096];
        [[maybe_unused]] const auto ignored = ::read(watch, events, sizeof events);
    }
    ::close(watch);
    return port;
}

}  // namespace vexto::test
