#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/file_access.h"
#include "files/linux/examined_node.h"
#include "files/linux/unique_fd.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

// Files move through a buffer of this size; nothing here holds a whole file.
constexpr std::size_t kBlockSize = 64 * 1024;

[[noreturn]] void fail(AtomicWriteStep step, int error, const std::string& what) {
    throw AtomicWriteError(step, error, what);
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

int OpenExaminedNode(int examined, const struct stat& what, const fs::path& path, int flags,
                     UniqueFd& opened, int byNameFlags) {
    const std::string self = "/proc/self/fd/" + std::to_string(examined);
    UniqueFd fd(::open(self.c_str(), flags));
    if (!fd.valid()) {
        const int error = errno;
        if (error != ENOENT) {
            return error;
        }
        fd = UniqueFd(::open(path.c_str(), flags | byNameFlags));
        if (!fd.valid()) {
            return errno;
        }
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) {
            return errno;
        }
        if (now.st_dev != what.st_dev || now.st_ino != what.st_ino) {
            return EINVAL;
        }
    }
    opened = std::move(fd);
    return 0;
}

namespace {

/// Opens a file for reading when it is a regular file, and only then; returns 0 or the errno.
/// The path is first looked up with O_PATH, which does not call the driver of what it names,
/// so a device is refused without ever being opened.
int openRegularFile(const fs::path& file, int lookupFlags, UniqueFd& fd, struct stat& st) {
    UniqueFd found(::open(file.c_str(), O_PATH | O_CLOEXEC | lookupFlags));
    if (!found.valid()) {
        return errno;
    }
    if (::fstat(found.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    UniqueFd opened;
    if (const int error =
            OpenExaminedNode(found.get(), st, file, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                             opened, lookupFlags);
        error != 0) {
        return error;
    }
    struct stat now {};
    if (::fstat(opened.get(), &now) != 0) {
        return errno;
    }
    st = now;
    fd = std::move(opened);
    return 0;
}

std::string partialPrefix(const std::string& baseName) {
    return "." + baseName + ".partial-";
}

// The six characters mkostemp puts in place of its XXXXXX.
constexpr std::size_t kSuffixLength = 6;

std::string randomSuffix() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix) {
        c = kAlphabet[pick(generator)];
    }
    return suffix;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Removes what killed writers left in the folder. Every writer holds an exclusive flock on its
/// temporary file for as long as it lives and the kernel drops the lock with the process, so a
/// file whose lock can be taken has no writer any more. Best effort: what cannot be examined
/// or removed stays for a later write.
void removeLeftoversOfDeadWriters(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) {
            continue;
        }
        UniqueFd fd;
        struct stat st {};
        if (openRegularFile(it->path(), O_NOFOLLOW, fd, st) != 0 ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat named {};
        if (::lstat(it->path().c_str(), &named) == 0 && sameFile(named, st)) {
            ::unlink(it->path().c_str());
        }
    }
}

/// The file being written: nameless where the file system allows (nothing is left if the
/// process dies), else under a hidden name; locked from its creation until it is renamed.
class TemporaryFile {
public:
    TemporaryFile(fs::path folder, const std::string& baseName, mode_t mode)
        : m_folder(std::move(folder)), m_prefix(partialPrefix(baseName)) {
        if (!createUnnamed()) {
            createNamed();
        }
        try {
            // Locks belong to the open file; a second descriptor keeps the lock once the one
            // written through is closed to learn its errors.
            m_lock = UniqueFd(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
            if (!m_lock.valid()) {
                const int error = errno;
                fail(AtomicWriteStep::Create, error, "cannot hold " + describe());
            }
            if (::fchmod(m_fd, mode) != 0) {
                const int error = errno;
                fail(AtomicWriteStep::Create, error, "cannot set the permissions of " + describe());
            }
        } catch (...) {
            discard();
            throw;
        }
    }
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const ByteSource& source) {
        std::vector<char> buffer(kBlockSize);
        for (;;) {
            const std::size_t count = source(buffer.data(), buffer.size());
            if (count == 0) {
                break;
            }
            writeAll(std::string_view(buffer.data(), std::min(count, buffer.size())));
        }
        // Delayed allocation can still fail here on a full disk.
        if (::fsync(m_fd) != 0) {
            const int error = errno;
            fail(AtomicWriteStep::Write, error, "cannot flush " + describe());
        }
        if (::close(std::exchange(m_fd, -1)) != 0) {
            const int error = errno;
            fail(AtomicWriteStep::Write, error, "cannot close " + describe());
        }
    }

    void writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0) {
                const int error = errno;
                if (error == EINTR) {
                    continue;
                }
                fail(AtomicWriteStep::Write, error, "cannot write " + describe());
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void replace(const fs::path& target) {
        if (m_path.empty()) {
            giveName();
        }
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            const int error = errno;
            fail(AtomicWriteStep::Replace, error,
                 "cannot rename " + m_path + " to " + target.string());
        }
        m_renamed = true;
    }

private:
    void discard() noexcept {
        if (m_fd >= 0) {
            ::close(std::exchange(m_fd, -1));
        }
        if (!m_path.empty() && !m_renamed) {
            ::unlink(m_path.c_str());
        }
    }

    std::string describe() const {
        return m_path.empty() ? "a temporary file in " + m_folder.string() : m_path;
    }

    bool createUnnamed() {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            return false;
        }
        ::flock(m_fd, LOCK_EX);
        return true;
    }

    void createNamed() {
        // A cleaner may take a file in the moment between its creation and its lock; the
        // lock is checked to be on the file the name still holds, else made anew.
        constexpr int kAttempts = 100;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            std::string pattern = (m_folder / (m_prefix + "XXXXXX")).string();
            m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (m_fd < 0) {
                const int error = errno;
                fail(AtomicWriteStep::Create, error,
                     "cannot create a temporary file in " + m_folder.string());
            }
            // Where the file system has no locks, no cleaner can take the file either.
            ::flock(m_fd, LOCK_EX);
            struct stat own {};
            struct stat named {};
            if (::fstat(m_fd, &own) == 0 && ::lstat(pattern.c_str(), &named) == 0 &&
                sameFile(own, named)) {
                m_path = std::move(pattern);
                return;
            }
            ::close(std::exchange(m_fd, -1));
        }
        fail(AtomicWriteStep::Create, EAGAIN,
             "cannot keep a temporary file in " + m_folder.string());
    }

    // Links the finished nameless file into the folder under a hidden name, which the rename
    // then moves over the target (a link cannot replace an existing file).
    void giveName() {
        const std::string self = "/proc/self/fd/" + std::to_string(m_lock.get());
        constexpr int kAttempts = 100;
        int error = EEXIST;
        for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
            std::string path = (m_folder / (m_prefix + randomSuffix())).string();
            int done = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
            if (done != 0 && errno == ENOENT) {
                // No /proc: linking a descriptor directly needs more privilege, but may work.
                done = ::linkat(m_lock.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
            }
            if (done == 0) {
                m_path = std::move(path);
                return;
            }
            error = errno;
        }
        fail(AtomicWriteStep::Replace, error, "cannot name the new file in " + m_folder.string());
    }

    fs::path m_folder;
    std::string m_prefix;
    int m_fd = -1;
    UniqueFd m_lock;
    std::string m_path;  // empty while the file has no name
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
            fail(AtomicWriteStep::Create, ec.value(), "cannot read the link " + file.string());
        }
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    fail(AtomicWriteStep::Create, ELOOP, "too many links: " + file.string());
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

}  // namespace

struct RegularFileReader::Handle {
    UniqueFd fd;
};

RegularFileReader::~RegularFileReader() = default;
RegularFileReader::RegularFileReader(RegularFileReader&&) noexcept = default;
RegularFileReader& RegularFileReader::operator=(RegularFileReader&&) noexcept = default;

RegularFileReader::RegularFileReader(const fs::path& file, std::size_t maxBytes, ReadLock lock)
    : m_file(file), m_handle(std::make_unique<Handle>()) {
    struct stat st {};
    if (const int error = openRegularFile(file, 0, m_handle->fd, st); error != 0) {
        throwErrno(error, "cannot open " + file.string());
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    if (m_size > maxBytes) {
        throwErrno(EFBIG, "too large: " + file.string());
    }
    if (lock == ReadLock::Shared && ::flock(m_handle->fd.get(), LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        throwErrno(error, "locked by another program: " + file.string());
    }
}

void RegularFileReader::ForEachBlock(const std::function<void(std::string_view)>& sink) const {
    std::vector<char> buffer(kBlockSize);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_handle->fd.get(), buffer.data(), buffer.size(), offset);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            throwErrno(error, "cannot read " + m_file.string());
        }
        if (n == 0) {
            return;
        }
        offset += n;
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

void WriteFileAtomically(const fs::path& file, const ByteSource& source,
                         MissingFolders missingFolders) {
    const fs::path target = followLinks(file);
    if (target.filename().empty()) {
        fail(AtomicWriteStep::Create, EINVAL, "no file name: " + file.string());
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (missingFolders == MissingFolders::Create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            fail(AtomicWriteStep::Create, ec.value(), "cannot create " + folder.string());
        }
    }

    mode_t mode = modeForNewFile();
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    }

    const std::string baseName = target.filename().string();
    removeLeftoversOfDeadWriters(folder, partialPrefix(baseName));
    TemporaryFile temp(folder, baseName, mode);
    temp.write(source);
    temp.replace(target);

    // Makes the rename itself durable. Some file systems cannot sync a folder;
    // the new content is in place either way, so a failure here is not reported.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
}

}  // namespace vexto
