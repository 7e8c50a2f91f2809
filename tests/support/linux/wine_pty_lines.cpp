// Preloaded into the Wine programs of scripts/windows-test. Wine's WaitCommEvent watches the
// line by asking the driver for the modem lines (TIOCMGET) and the interrupt counters
// (TIOCGICOUNT); a pseudo-terminal has neither and refuses both, and Wine then ends every wait
// at once. Here a pseudo-terminal slave answers them as a port whose modem lines are all off and
// whose counters never move, so the ports that stand in for COM5 to COM9 wait as a UART's do.
// Every other call, and these on anything but a pseudo-terminal slave, go to the C library.
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "pty_slave_ioctl.h"

namespace {

using vexto::test::IoctlFunction;

// Looked up once at load, before any thread of the program can call ioctl.
IoctlFunction g_ioctl = nullptr;

__attribute__((constructor)) void findTheCLibrarysIoctl() {
    g_ioctl = vexto::test::CLibraryIoctl();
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
    const int result = g_ioctl(fd, request, argument);
    if (result == 0 || (request != TIOCMGET && request != TIOCGICOUNT) || argument == nullptr) {
        return result;
    }
    const int error = errno;
    if (!vexto::test::IsPtySlave(fd)) {
        errno = error;
        return result;
    }
    if (request == TIOCMGET) {
        *static_cast<int*>(argument) = 0;
    } else {
        std::memset(argument, 0, sizeof(serial_icounter_struct));
    }
    return 0;
}
