#include "capture/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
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

class FileSink : public CaptureSink {
public:
    explicit FileSink(const std::filesystem::path& file) : m_file(file) {}
    int Write(std::string_view bytes) override { return m_file.Write(bytes); }
    int SyncData() override { return m_file.SyncData(); }
    bool Removed() const override { return m_file.Removed(); }

private:
    AppendFile m_file;
};

std::unique_ptr<CaptureSink> openFile(const std::filesystem::path& file) {
    try {
        return std::make_unique<FileSink>(file);
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        throw ECaptureFile(file, error, error == EINVAL ? "not a regular file" : reasonOf(error));
    }
}

std::string stallReason(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    return count % 1000 == 0 ? "the file took no data for " + std::to_string(count / 1000) + " s"
                             : "the file took no data for " + std::to_string(count) + " ms";
}

}  // namespace

ECaptureFile::ECaptureFile(std::filesystem::path file, int error, std::string reason)
    : std::system_error(error, std::generic_category(), file.string() + ": " + reason),
      m_file(std::move(file)),
      m_reason(std::move(reason)) {}

// Everything the writer thread touches lives here, so a thread stuck in a write the system
// never finishes can be left behind without touching a writer that is gone. A report on its
// way to the main thread holds it too, and finds no handler once the writer was closed.
struct CaptureWriter::Shared : std::enable_shared_from_this<Shared> {
    Shared(std::filesystem::path file, std::unique_ptr<CaptureSink> sink, IMainThreadPoster& poster,
           FailureHandler onFailure, CaptureOptions options)
        : file(std::move(file)),
          options(options),
          poster(poster),
          handler(std::move(onFailure)),
          out(std::move(sink)) {}

    void run();
    bool writeAll(const std::string& bytes);
    bool flushToDisk();
    bool checkStillThere();
    // Records the first failure and reports it; the caller holds no lock.
    void fail(int error, std::string reason);
    // The same, with the lock held.
    void failLocked(int error, std::string reason);

    const std::filesystem::path file;
    const CaptureOptions options;
    IMainThreadPoster& poster;         // not used once abandoned: it may be gone by then
    FailureHandler handler;            // main thread only
    bool delivered = false;            // main thread only
    std::unique_ptr<CaptureSink> out;  // the writer thread only, once it runs

    std::mutex mutex;
    std::condition_variable wake;  // the writer: bytes, or the end
    std::condition_variable room;  // Append and Close: the writer has taken or written bytes
    std::string waiting;
    Clock::time_point firstWaiting;
    // When the writer last took bytes, finished a write or came back from a flush.
    Clock::time_point lastProgress = Clock::now();
    bool busy = false;  // in a write or a flush
    bool stopping = false;
    bool failed = false;
    bool finished = false;
    bool abandoned = false;  // the writer gave up on the thread; nobody listens any more
    std::optional<ECaptureFile> failure;  // set once, under the mutex
};

CaptureWriter::CaptureWriter(std::filesystem::path file, IMainThreadPoster& poster,
                             FailureHandler onFailure, CaptureOptions options)
    : m_file(std::move(file)) {
    m_shared =
        std::make_shared<Shared>(m_file, openFile(m_file), poster, std::move(onFailure), options);
    start();
}

CaptureWriter::CaptureWriter(std::filesystem::path file, std::unique_ptr<CaptureSink> sink,
                             IMainThreadPoster& poster, FailureHandler onFailure,
                             CaptureOptions options)
    : m_file(std::move(file)) {
    m_shared =
        std::make_shared<Shared>(m_file, std::move(sink), poster, std::move(onFailure), options);
    start();
}

void CaptureWriter::start() {
    // When the thread cannot start, the file closes with the shared state as the throw
    // unwinds the constructor.
    m_thread = std::thread([shared = m_shared] { shared->run(); });
}

CaptureWriter::~CaptureWriter() {
    try {
        Close();
    } catch (const ECaptureFile&) {
        // Nobody is left to tell: the window that started the capture is going.
    }
}

void CaptureWriter::Append(std::string_view bytes) {
    if (bytes.empty() || m_closed) {
        return;
    }
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    const auto hasRoom = [&] { return s.failed || s.waiting.size() < s.options.maxWaiting; };
    const Clock::time_point waitStart = Clock::now();
    while (!hasRoom()) {
        // A disk that is merely slow keeps taking blocks; one that takes nothing for the whole
        // bound has stalled, and reception must not wait for it any longer.
        const Clock::time_point deadline =
            std::max(s.lastProgress, waitStart) + s.options.stallLimit;
        if (Clock::now() >= deadline) {
            s.failLocked(ETIMEDOUT, stallReason(s.options.stallLimit));
            return;
        }
        s.room.wait_until(lock, deadline);
    }
    if (s.failed) {
        return;
    }
    const bool wasEmpty = s.waiting.empty();
    if (wasEmpty) {
        s.firstWaiting = Clock::now();
    }
    s.waiting.append(bytes);
    if (wasEmpty || s.waiting.size() >= s.options.blockSize) {
        s.wake.notify_one();
    }
}

void CaptureWriter::Close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    Shared& s = *m_shared;
    bool leftBehind = false;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.wake.notify_one();
        const Clock::time_point closeStart = Clock::now();
        while (!s.finished) {
            const Clock::time_point deadline =
                std::max(s.lastProgress, closeStart) + s.options.stallLimit;
            // A capture that failed already is not waited for again.
            if (s.busy && (s.failed || Clock::now() >= deadline)) {
                // The thread is stuck in the system: it keeps the file until it gets out, and
                // then ends without a word to anyone.
                s.abandoned = true;
                if (!s.failure) {
                    s.failed = true;
                    s.failure.emplace(s.file, ETIMEDOUT, stallReason(s.options.stallLimit));
                }
                leftBehind = true;
                break;
            }
            s.room.wait_until(lock, deadline);
        }
    }
    if (leftBehind) {
        m_thread.detach();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
    s.handler = nullptr;
    if (s.failure && !s.delivered) {
        s.delivered = true;
        throw *s.failure;
    }
}

bool CaptureWriter::Failed() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->failed;
}

void CaptureWriter::Shared::run() {
    // Disk writes are background work: where the processor is short, reception and the window
    // go first, and the buffer takes up the slack.
    AppendFile::LowerCallingThreadPriority();
    std::string writing;
    bool unsynced = false;
    Clock::time_point lastSync = Clock::now();
    std::unique_lock lock(mutex);
    for (;;) {
        if (waiting.empty() && !unsynced) {
            wake.wait(lock, [&] { return stopping || failed || !waiting.empty(); });
        }
        if (!stopping) {
            Clock::time_point deadline = Clock::time_point::max();
            if (!waiting.empty()) {
                deadline = firstWaiting + options.writeThrough;
            }
            if (unsynced) {
                deadline = std::min(deadline, lastSync + options.writeThrough);
            }
            wake.wait_until(lock, deadline, [&] {
                return stopping || failed || waiting.size() >= options.blockSize;
            });
        }
        const bool stop = stopping || failed;
        const Clock::time_point now = Clock::now();
        if (stop || waiting.size() >= options.blockSize ||
            (!waiting.empty() && now >= firstWaiting + options.writeThrough)) {
            // The two buffers trade places, so their memory is reused from block to block.
            writing.clear();
            writing.swap(waiting);
            lastProgress = now;
            room.notify_all();
        }
        busy = true;
        bool ok = !failed;
        lock.unlock();

        if (ok && !writing.empty()) {
            ok = writeAll(writing) && checkStillThere();
            writing.clear();
            unsynced = true;
        }
        if (ok && unsynced && (stop || now >= lastSync + options.writeThrough)) {
            ok = flushToDisk();
            lastSync = now;
            unsynced = false;
        }
        lock.lock();
        busy = false;
        lastProgress = Clock::now();
        room.notify_all();
        if (!ok || stop) {
            finished = true;
            room.notify_all();
            return;
        }
    }
}

bool CaptureWriter::Shared::writeAll(const std::string& bytes) {
    // Block by block, so that a slow disk shows it is still taking data.
    for (std::size_t at = 0; at < bytes.size(); at += options.blockSize) {
        const std::string_view block = std::string_view(bytes).substr(at, options.blockSize);
        if (const int error = out->Write(block); error != 0) {
            fail(error, reasonOf(error));
            return false;
        }
        const std::lock_guard lock(mutex);
        lastProgress = Clock::now();
    }
    return true;
}

bool CaptureWriter::Shared::flushToDisk() {
    if (const int error = out->SyncData(); error != 0) {
        fail(error, reasonOf(error));
        return false;
    }
    return true;
}

bool CaptureWriter::Shared::checkStillThere() {
    // Writes to a removed file succeed into a file nobody can find again.
    if (out->Removed()) {
        fail(ENOENT, "the file was removed");
        return false;
    }
    return true;
}

void CaptureWriter::Shared::fail(int error, std::string reason) {
    const std::lock_guard lock(mutex);
    failLocked(error, std::move(reason));
}

void CaptureWriter::Shared::failLocked(int error, std::string reason) {
    if (failed || abandoned) {
        return;
    }
    failed = true;
    failure.emplace(file, error, std::move(reason));
    waiting.clear();
    waiting.shrink_to_fit();
    room.notify_all();
    wake.notify_one();
    // Posted under the lock: a writer that gives up on its thread (and may let the poster go)
    // never does so while the thread is still posting. Post only queues, so this cannot block.
    poster.Post([shared = shared_from_this()] {
        if (shared->handler && !shared->delivered) {
            shared->delivered = true;
            const FailureHandler handler = shared->handler;
            handler(*shared->failure);
        }
    });
}

}  // namespace vexto
