#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "capture/append_file.h"
#include "files/linux/examined_node.h"
#include "files/linux/unique_fd.h"

namespace vexto {
namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens the file for appending, creating it when missing, and never opens anything but a
// regular file: what the path names is examined through O_PATH, which does not call a driver
// (opening a tty raises DTR, which resets many boards). Returns the descriptor or -errno.
int openForAppend(const std::filesystem::path& file) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd found(::open(file.c_str(), O_PATH | O_CLOEXEC));
        if (!found.valid()) {
            if (errno != ENOENT) {
                return -errno;
            }
            const int created = ::open(file.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0666);
            if (created >= 0 || errno != EEXIST) {
                return created >= 0 ? created : -errno;
            }
            continue;  // made meanwhile by someone else: look at what it is
        }
        struct stat st {};
        if (::fstat(found.get(), &st) != 0) {
            return -errno;
        }
        if (!S_ISREG(st.st_mode)) {
            return -EINVAL;
        }
        UniqueFd opened;
        if (const int error = OpenExaminedNode(found.get(), st, file, kAppendFlags, opened);
            error != 0) {
            return -error;
        }
        return opened.release();
    }
    return -EEXIST;
}

}  // namespace

struct AppendFile::Handle {
    UniqueFd fd;
};

AppendFile::AppendFile(const std::filesystem::path& file) : m_handle(std::make_unique<Handle>()) {
    const int fd = openForAppend(file);
    if (fd < 0) {
        throw std::system_error(-fd, std::generic_category(), file.string());
    }
    m_handle->fd = UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    if (!S_ISREG(st.st_mode)) {
        throw std::system_error(EINVAL, std::generic_category(), file.string());
    }
}

AppendFile::~AppendFile() = default;

int AppendFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_handle->fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int AppendFile::SyncData() {
    // Some file systems cannot flush a file (EINVAL); their bytes are as safe as they get.
    if (::fdatasync(m_handle->fd.get()) != 0 && errno != EINVAL && errno != EINTR) {
        return errno;
    }
    return 0;
}

bool AppendFile::Removed() const {
    struct stat st {};
    return ::fstat(m_handle->fd.get(), &st) == 0 && st.st_nlink == 0;
}

void AppendFile::LowerCallingThreadPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace vexto
