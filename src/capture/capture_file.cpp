#include "capture/capture_file.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "capture/append_file.h"
#include "serial/main_thread_poster.h"

namespace vexto {
namespace {

using Clock = std::chrono::steady_clock;

std::string reasonOf(int error) {
    return std::generic_category().message(error);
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
    try {
        m_out = std::make_unique<AppendFile>(m_file);
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        throw ECaptureFile(m_file, error, error == EINVAL ? "not a regular file" : reasonOf(error));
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
    m_out.reset();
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
    AppendFile::LowerCallingThreadPriority();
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
    if (const int error = m_out->Write(bytes); error != 0) {
        fail(error, reasonOf(error));
        return false;
    }
    return true;
}

bool CaptureWriter::flushToDisk() {
    if (const int error = m_out->SyncData(); error != 0) {
        fail(error, reasonOf(error));
        return false;
    }
    return true;
}

bool CaptureWriter::checkStillThere() {
    // Writes to a removed file succeed into a file nobody can find again.
    if (m_out->Removed()) {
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
