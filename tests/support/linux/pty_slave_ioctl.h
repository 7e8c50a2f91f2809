// What the preloaded ioctl shims share: the C library's own ioctl, and which descriptors are
// pseudo-terminal slaves, the only ones they answer for.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vexto::test {

using IoctlFunction = int (*)(int, unsigned long, ...);

// Looked up once at load (through a constructor in each shim), before any thread of the program
// can call ioctl.
inline IoctlFunction CLibraryIoctl() {
    return reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
}

// The slaves of the Unix 98 pseudo-terminals have the majors 136 to 143.
inline bool IsPtySlave(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned int majorNumber = major(st.st_rdev);
    return majorNumber >= 136 && majorNumber <= 143;
}

}  // namespace vexto::test
