#include "serial/file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "serial/unique_fd.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(AtomicWriteStep step, const std::string& what, int error = errno) {
    throw AtomicWriteError(step, error, what);
}

/// A temporary file that is removed again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(const fs::path& folder, const std::string& baseName) {
        std::string pattern = (folder / ("." + baseName + ".XXXXXX")).string();
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0) {
            fail(AtomicWriteStep::Create, "cannot create a temporary file in " + folder.string());
        }
        m_path = pattern;
    }
    ~TemporaryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_renamed) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void setMode(mode_t mode) {
        if (::fchmod(m_fd, mode) != 0) {
            fail(AtomicWriteStep::Create, "cannot set the permissions of " + m_path);
        }
    }

    void writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(AtomicWriteStep::Write, "cannot write " + m_path);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        // Delayed allocation can still fail here on a full disk.
        if (::fsync(m_fd) != 0) {
            fail(AtomicWriteStep::Write, "cannot flush " + m_path);
        }
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) {
            fail(AtomicWriteStep::Write, "cannot close " + m_path);
        }
    }

    void renameTo(const fs::path& target) {
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            fail(AtomicWriteStep::Replace, "cannot rename " + m_path + " to " + target.string());
        }
        m_renamed = true;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_renamed = false;
};

/// The file a path finally names, following symbolic links (also dangling
/// ones), so that a file kept as a link elsewhere stays a link.
fs::path followLinks(fs::path file) {
    // The kernel's own limit on links followed in one lookup.
    constexpr int kMaxLinks = 40;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(file, ec))) {
            return file;
        }
        const fs::path target = fs::read_symlink(file, ec);
        if (ec) {
            fail(AtomicWriteStep::Create, "cannot read the link " + file.string(), ec.value());
        }
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    fail(AtomicWriteStep::Create, "too many links: " + file.string(), ELOOP);
}

// What an ordinary create would give a new file. The umask is read from
// /proc: setting it to read it would change it for every thread meanwhile.
mode_t modeForNewFile() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 0644;
}

[[noreturn]] void throwErrno(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::string ReadRegularFile(const fs::path& file, std::size_t maxBytes, ReadLock lock) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throwErrno("cannot open " + file.string());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throwErrno("cannot examine " + file.string());
    }
    if (!S_ISREG(st.st_mode)) {
        throwErrno("not a regular file: " + file.string(), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        throwErrno("too large: " + file.string(), EFBIG);
    }
    if (lock == ReadLock::Shared && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        throwErrno("locked by another program: " + file.string());
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot read " + file.string());
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void WriteFileAtomically(const fs::path& file, std::string_view bytes,
                         MissingFolders missingFolders) {
    const fs::path target = followLinks(file);
    if (target.filename().empty()) {
        fail(AtomicWriteStep::Create, "no file name: " + file.string(), EINVAL);
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (missingFolders == MissingFolders::Create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            fail(AtomicWriteStep::Create, "cannot create " + folder.string(), ec.value());
        }
    }

    mode_t mode = modeForNewFile();
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    }

    TemporaryFile temp(folder, target.filename().string());
    temp.setMode(mode);
    temp.writeAll(bytes);
    temp.renameTo(target);

    // Makes the rename itself durable. Some file systems cannot sync a folder;
    // the new content is in place either way, so a failure here is not reported.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace vexto
