/*
 * Opens a pseudo-terminal pair and moves bytes through its master under deadlines on the steady
 * clock. The master is non-blocking, so the timed loops try the call first and poll only when
 * nothing moved. The slave descriptor kept here holds the pair open and answers how much the port
 * has waiting.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vexto::test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left becomes a 1 ms poll rather than a spin of zero waits. A past end gives
// 0, because a negative timeout would make poll wait without limit.
int msLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyPair::PtyPair() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "openpty");
    }
    m_slavePath = name;
    // Without raw mode the terminal would echo input and translate line ends, changing the bytes
    // under test.
    termios t{};
    ::tcgetattr(m_slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_slave, TCSANOW, &t);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

bool PtyPair::writeMaster(std::string_view bytes, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // A full line or an interrupted call goes on to the wait; any other error gives up at
        // once.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd p{m_master, POLLOUT, 0};
        // Checked after the attempt, so even a zero deadline gets one write.
        if (Clock::now() >= end) {
            return false;
        }
        ::poll(&p, 1, msLeft(end));
    }
    return true;
}

std::string PtyPair::readMaster(std::size_t n, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        // Never asks for more than is missing, so later bytes stay queued: for n = 5000, at most
        // 4096 and then the remaining 904.
        const ssize_t k = ::read(m_master, buf, std::min(sizeof buf, n - got.size()));
        if (k > 0) {
            got.append(buf, static_cast<std::size_t>(k));
            continue;
        }
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (Clock::now() >= end) {
            break;
        }
        // EAGAIN, or EIO while no slave descriptor is open: wait a little for more.
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, std::min(msLeft(end), 20));
    }
    return got;
}

std::string PtyPair::drainMaster() {
    std::string got;
    char buf[4096];
    ssize_t k = 0;
    while ((k = ::read(m_master, buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<std::size_t>(k));
    }
    return got;
}

int PtyPair::slaveQueued() const {
    // Stays -1 when the ioctl fails, which sets failure apart from an empty queue.
    int count = -1;
    ::ioctl(m_slave, FIONREAD, &count);
    return count;
}

void PtyPair::closeMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        // Makes a second call, such as the destructor's, do nothing.
        m_master = -1;
    }
}

std::optional<LineSettings> PtyPair::portLine() const {
    termios t{};
    if (::tcgetattr(m_master, &t) != 0) {
        return std::nullopt;
    }
    const struct {
        speed_t code;
        unsigned rate;
    } rates[] = {{B300, 300},     {B600, 600},       {B1200, 1200},    {B2400, 2400},
                 {B4800, 4800},   {B9600, 9600},     {B19200, 19200},  {B38400, 38400},
                 {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    LineSettings line;
    // A speed outside the table leaves the rate as LineSettings initialised it.
    for (const auto& r : rates) {
        if (cfgetospeed(&t) == r.code) {
            line.rate = r.rate;
        }
    }
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    return line;
}

}  // namespace vexto::test
