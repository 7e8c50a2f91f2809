#include "window/capture_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "serial/com_port.h"
#include "serial/file_access.h"
#include "serial/unique_fd.h"

namespace vexto {
namespace {

using Clock = std::chrono::steady_clock;

std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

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

ECaptureFile::ECaptureFile(std::filesystem::path file, int error, std::string reason)
    : std::system_error(error, std::generic_category(), file.string() + ": " + reason),
      m_file(std::move(file)),
      m_reason(std::move(reason)) {}

// What the main thread and a report on its way to it share; a report that arrives after its
// writer was closed finds no handler and does nothing.
struct CaptureWriter::Shared {
    CaptureWriter::FailureHandler handler;  // main thread only
    bool delivered = false;                 // main thread only
    std::optional<ECaptureFile> failure;    // set once by the writer thread before it posts
};

CaptureWriter::CaptureWriter(std::filesystem::path file, IMainThreadPoster& poster,
                             FailureHandler onFailure, CaptureOptions options)
    : m_file(std::move(file)),
      m_options(options),
      m_poster(poster),
      m_shared(std::make_shared<Shared>()) {
    m_shared->handler = std::move(onFailure);
    m_fd = openForAppend(m_file);
    if (m_fd < 0) {
        const int error = -m_fd;
        throw ECaptureFile(m_file, error, error == EINVAL ? "not a regular file" : reasonOf(error));
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw ECaptureFile(m_file, error, reasonOf(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw ECaptureFile(m_file, EINVAL, "not a regular file");
    }
    m_thread = std::thread([this] { run(); });
}

CaptureWriter::~CaptureWriter() {
    try {
        Close();
    } catch (const ECaptureFile&) {
        // Nobody is left to tell: the window that started the capture is going.
    }
}

void CaptureWriter::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_failed || m_waiting.size() < m_options.maxWaiting; });
    if (m_failed || m_closed) {
        return;
    }
    const bool wasEmpty = m_waiting.empty();
    if (wasEmpty) {
        m_firstWaiting = Clock::now();
    }
    m_waiting.append(bytes);
    if (wasEmpty || m_waiting.size() >= m_options.blockSize) {
        m_wake.notify_one();
    }
}

void CaptureWriter::Close() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_shared->handler = nullptr;
    if (m_shared->failure && !m_shared->delivered) {
        m_shared->delivered = true;
        throw *m_shared->failure;
    }
}

bool CaptureWriter::Failed() const {
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

void CaptureWriter::run() {
    // Disk writes are background work: where the processor is short, reception and the window
    // go first, and the buffer takes up the slack.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::string writing;
    bool unsynced = false;
    Clock::time_point lastSync = Clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_waiting.empty() && !unsynced) {
            m_wake.wait(lock, [&] { return m_stopping || !m_waiting.empty(); });
        }
        if (!m_stopping) {
            Clock::time_point deadline = Clock::time_point::max();
            if (!m_waiting.empty()) {
                deadline = m_firstWaiting + m_options.writeThrough;
            }
            if (unsynced) {
                deadline = std::min(deadline, lastSync + m_options.writeThrough);
            }
            m_wake.wait_until(lock, deadline, [&] {
                return m_stopping || m_waiting.size() >= m_options.blockSize;
            });
        }
        const bool stopping = m_stopping;
        const Clock::time_point now = Clock::now();
        if (stopping || m_waiting.size() >= m_options.blockSize ||
            (!m_waiting.empty() && now >= m_firstWaiting + m_options.writeThrough)) {
            // The two buffers trade places, so their memory is reused from block to block.
            writing.clear();
            writing.swap(m_waiting);
            m_room.notify_all();
        }
        lock.unlock();

        bool ok = true;
        if (!writing.empty()) {
            ok = writeAll(writing) && checkStillThere();
            writing.clear();
            unsynced = true;
        }
        if (ok && unsynced && (stopping || now >= lastSync + m_options.writeThrough)) {
            ok = flushToDisk();
            lastSync = now;
            unsynced = false;
        }
        if (!ok || stopping) {
            return;
        }
        lock.lock();
    }
}

bool CaptureWriter::writeAll(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(m_fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            fail(error, reasonOf(error));
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool CaptureWriter::flushToDisk() {
    // Some file systems cannot flush a file (EINVAL); their bytes are as safe as they get.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EINTR) {
        const int error = errno;
        fail(error, reasonOf(error));
        return false;
    }
    return true;
}

bool CaptureWriter::checkStillThere() {
    // Writes to a removed file succeed into a file nobody can find again.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_nlink == 0) {
        fail(ENOENT, "the file was removed");
        return false;
    }
    return true;
}

void CaptureWriter::fail(int error, std::string reason) {
    m_shared->failure.emplace(m_file, error, std::move(reason));
    {
        const std::lock_guard lock(m_mutex);
        m_failed = true;
        m_waiting.clear();
        m_waiting.shrink_to_fit();
    }
    m_room.notify_all();
    m_poster.Post([shared = m_shared] {
        if (shared->handler && !shared->delivered) {
            shared->delivered = true;
            const CaptureWriter::FailureHandler handler = shared->handler;
            handler(*shared->failure);
        }
    });
}

}  // namespace vexto
