// Preloaded into a test's ser2net: a pseudo-terminal slave has no modem lines and refuses the
// ioctls that drive and read them, so ser2net could not answer a DTR or RTS request. Here such
// a slave keeps the output lines as a UART would, reports CTS, DSR and the carrier on, and
// writes every change of DTR or RTS as a line "DTR=1 RTS=0" to the FIFO named by
// VEXTO_PTY_LINES_FIFO, where the test reads them as they happen. Every other call goes to the
// C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "pty_slave_ioctl.h"

namespace {

using vexto::test::IoctlFunction;
IoctlFunction g_ioctl = nullptr;
int g_lines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

__attribute__((constructor)) void findTheCLibrarysIoctl() {
    g_ioctl = vexto::test::CLibraryIoctl();
}

void report(int before) {
    const int moved = (before ^ g_lines) & (TIOCM_DTR | TIOCM_RTS);
    const char* fifo = std::getenv("VEXTO_PTY_LINES_FIFO");
    if (moved == 0 || fifo == nullptr) {
        return;
    }
    const int fd = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string line = std::string("DTR=") + ((g_lines & TIOCM_DTR) ? "1" : "0") +
                             " RTS=" + ((g_lines & TIOCM_RTS) ? "1" : "0") + "\n";
    [[maybe_unused]] const auto ignored = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (g_ioctl == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const bool modemRequest =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modemRequest || argument == nullptr || !vexto::test::IsPtySlave(fd)) {
        return g_ioctl(fd, request, argument);
    }
    const int before = g_lines;
    const int bits = *static_cast<int*>(argument) & (TIOCM_DTR | TIOCM_RTS);
    switch (request) {
        case TIOCMGET:
            *static_cast<int*>(argument) = g_lines;
            return 0;
        case TIOCMSET:
            g_lines = (g_lines & ~(TIOCM_DTR | TIOCM_RTS)) | bits;
            break;
        case TIOCMBIS:
            g_lines |= bits;
            break;
        default:
            g_lines &= ~bits;
            break;
    }
    report(before);
    return 0;
}
