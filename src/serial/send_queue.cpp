#include "serial/send_queue.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "serial/main_thread_poster.h"
#include "serial/serial_device.h"

namespace vexto {

namespace {

// One write takes about this much of the line's time, so that Stop and the
// progress shown follow within a moment at any rate.
constexpr int kChunkMillis = 100;
constexpr std::size_t kMinChunk = 16;
constexpr std::size_t kMaxChunk = 64 * 1024;

std::size_t chunkSizeFor(int bitsPerSecond) {
    // Ten bits on the line per byte: start, eight data bits, stop.
    const auto bytesPerSecond = static_cast<std::size_t>(std::max(bitsPerSecond, 10)) / 10;
    return std::clamp<std::size_t>(bytesPerSecond * kChunkMillis / 1000, kMinChunk, kMaxChunk);
}

// Pieces back to back in one string.
class JoinedPieces final : public SendSource {
public:
    JoinedPieces(std::string bytes, std::vector<std::size_t> starts)
        : m_bytes(std::move(bytes)), m_starts(std::move(starts)) {
        // Bytes before the first start belong to a piece of their own.
        if (!m_bytes.empty() && (m_starts.empty() || m_starts.front() != 0)) {
            m_starts.insert(m_starts.begin(), 0);
        }
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool NextPiece(std::vector<std::string_view>& spans) override {
        if (m_next >= m_starts.size()) {
            return false;
        }
        const std::size_t end =
            m_next + 1 < m_starts.size() ? m_starts[m_next + 1] : m_bytes.size();
        spans.push_back(std::string_view(m_bytes).substr(m_starts[m_next], end - m_starts[m_next]));
        ++m_next;
        return true;
    }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_starts;
    std::size_t m_next = 0;
};

}  // namespace

SendQueue::SendQueue(SerialDevice& line, IMainThreadPoster& poster, SendProgressNotify progress)
    : m_line(line), m_poster(poster) {
    m_reporter->notify = std::move(progress);
    m_writer = std::thread([this] { run(); });
}

SendQueue::~SendQueue() {
    Shutdown();
}

void SendQueue::Enqueue(std::vector<std::string> pieces, const TComTimeouts& timeouts,
                        int bitsPerSecond, SendDone done) {
    std::string bytes;
    std::vector<std::size_t> starts;
    for (std::string& piece : pieces) {
        if (!piece.empty()) {
            starts.push_back(bytes.size());
            bytes += piece;
            std::string().swap(piece);
        }
    }
    Enqueue(std::move(bytes), std::move(starts), timeouts, bitsPerSecond, std::move(done));
}

void SendQueue::Enqueue(std::string bytes, std::vector<std::size_t> pieceStarts,
                        const TComTimeouts& timeouts, int bitsPerSecond, SendDone done) {
    Enqueue(std::make_unique<JoinedPieces>(std::move(bytes), std::move(pieceStarts)), timeouts,
            bitsPerSecond, std::move(done));
}

void SendQueue::Enqueue(std::unique_ptr<SendSource> source, const TComTimeouts& timeouts,
                        int bitsPerSecond, SendDone done) {
    Job job;
    job.size = source->Size();
    job.source = std::move(source);
    job.pieceLimitMs = timeouts.WriteTotalConstant;
    job.byteLimitMs = timeouts.WriteTotalMultiplier;
    job.chunkSize = chunkSizeFor(bitsPerSecond);
    job.done = std::move(done);
    std::lock_guard lock(m_mutex);
    if (m_jobs.size() == m_stopping) {
        // Nothing left to write for the caller: this send begins a batch of its own, and the
        // sends still being stopped keep theirs for their ends.
        if (m_stopping > 0 && !m_stoppingBatch) {
            m_stoppingBatch = m_batch;
        }
        m_batch = Batch{0, 0, std::chrono::steady_clock::now()};
    }
    if (m_shutdown || job.size == 0) {
        finish(job, job.size == 0 ? SendResult::End::Sent : SendResult::End::Closed, {},
               m_jobs.size() > m_stopping, m_batch);
        return;
    }
    m_batch.total += job.size;
    m_jobs.push_back(std::move(job));
    m_wake.notify_all();
}

void SendQueue::Stop() {
    std::lock_guard lock(m_mutex);
    stopLocked(SendResult::End::Stopped);
}

void SendQueue::Shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        stopLocked(SendResult::End::Closed);
        m_wake.notify_all();
    }
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

SendProgress SendQueue::Progress() const {
    std::lock_guard lock(m_mutex);
    return progressLocked();
}

void SendQueue::stopLocked(SendResult::End end) {
    if (m_jobs.empty()) {
        return;
    }
    if (m_writing) {
        // The writer ends these sends when its write returns, with what had left the line;
        // sends handed over meanwhile are not among them.
        if (m_stoppingBatch) {
            // Stopped again after a later send began a batch: one batch of stopped sends.
            m_stoppingBatch->total += m_batch.total;
            m_stoppingBatch->sent += m_batch.sent;
        }
        m_stopping = m_jobs.size();
        m_stopEnd = end;
        m_line.CancelWrites();
        return;
    }
    endFront(m_jobs.size(), end, {}, m_batch);
}

void SendQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;
        }
        // A deque keeps its elements in place as others are added behind them, and the front
        // job stays while the writer is in a write of it.
        Job& job = m_jobs.front();
        m_writing = true;
        lock.unlock();
        Chunk chunk;
        std::uint64_t wrote = 0;
        std::string error;
        bool failed = false;
        try {
            // The bytes are gathered outside the lock: the caller's thread never waits on it.
            const std::string_view bytes = takeWrite(job);
            chunk = nextChunk(job, bytes.size());
            wrote = m_line.WriteUnlessCancelled(bytes, chunk.deadline);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "unknown error";
        }
        lock.lock();
        m_writing = false;
        const std::size_t stopping = std::exchange(m_stopping, 0);
        Batch& batch = stopping > 0 && m_stoppingBatch ? *m_stoppingBatch : m_batch;
        job.written += wrote;
        batch.sent += wrote;
        if (stopping > 0) {
            m_line.ResumeWrites();
        }
        if (failed) {
            // What was handed over after a stop is dropped too: the user decides again.
            endFront(stopping, SendResult::End::Failed, error, batch);
            endFront(m_jobs.size(),
                     stopping > 0 ? SendResult::End::Dropped : SendResult::End::Failed,
                     stopping > 0 ? std::string() : error, m_batch);
        } else if (job.written == job.size) {
            finish(job, SendResult::End::Sent, {},
                   m_jobs.size() > std::max<std::size_t>(stopping, 1), batch);
            m_jobs.pop_front();
            if (stopping > 1) {
                endFront(stopping - 1, m_stopEnd, {}, batch);
            }
        } else if (stopping > 0) {
            endFront(stopping, m_stopEnd, {}, batch);
        }
        if (stopping > 0) {
            m_stoppingBatch.reset();
        }
        postProgress();
    }
}

std::string_view SendQueue::takeWrite(Job& job) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(job.chunkSize, job.size - job.written));
    // Every piece that begins in this write is taken whole, so that its time share is known.
    while (job.taken < job.written + want) {
        job.spans.clear();
        if (!job.source->NextPiece(job.spans)) {
            throw std::length_error("the text to send ended before its size");
        }
        std::uint64_t size = 0;
        for (const std::string_view span : job.spans) {
            if (!span.empty()) {
                job.unsent.push_back(span);
                size += span.size();
            }
        }
        if (size > 0) {
            job.pieces.push_back(Piece{job.taken, size});
            job.taken += size;
        }
    }
    if (job.unsent.front().size() >= want) {
        // Within one span: written from where it lies.
        const std::string_view bytes = job.unsent.front().substr(0, want);
        job.unsent.front().remove_prefix(want);
        if (job.unsent.front().empty()) {
            job.unsent.pop_front();
        }
        return bytes;
    }
    job.block.clear();
    while (job.block.size() < want) {
        std::string_view& span = job.unsent.front();
        const std::size_t n = std::min(span.size(), want - job.block.size());
        job.block.append(span.data(), n);
        span.remove_prefix(n);
        if (span.empty()) {
            job.unsent.pop_front();
        }
    }
    return job.block;
}

SendQueue::Chunk SendQueue::nextChunk(Job& job, std::size_t size) {
    Chunk chunk;
    chunk.offset = job.written;
    chunk.size = size;
    const bool continuing = job.pieces.empty() || job.pieces.front().start != chunk.offset;
    // A piece that began in an earlier chunk keeps its time; each piece that begins here has
    // the time a write of it alone would have, one after the other from now.
    bool unlimited = continuing && job.unlimited;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (continuing) {
        deadline = job.budgetEnd;
    }
    auto chain = std::chrono::steady_clock::now();
    while (!job.pieces.empty() && job.pieces.front().start < chunk.offset + chunk.size) {
        const Piece piece = job.pieces.front();
        job.pieces.pop_front();
        const std::int64_t limitMs =
            job.pieceLimitMs + job.byteLimitMs * static_cast<std::int64_t>(piece.size);
        // Both totals at 0 (or below) mean no time limit, as for Write.
        job.unlimited = limitMs <= 0;
        unlimited = unlimited || job.unlimited;
        chain += std::chrono::milliseconds(std::max<std::int64_t>(limitMs, 0));
        job.budgetEnd = chain;
        deadline = deadline ? std::max(*deadline, chain) : chain;
    }
    if (!unlimited) {
        chunk.deadline = deadline;
    }
    return chunk;
}

void SendQueue::endFront(std::size_t count, SendResult::End front, const std::string& error,
                         const Batch& batch) {
    count = std::min(count, m_jobs.size());
    const bool busyAfter = m_jobs.size() > count;
    for (std::size_t i = 0; i < count; ++i) {
        finish(m_jobs[i], i == 0 ? front : SendResult::End::Dropped, i == 0 ? error : std::string(),
               busyAfter, batch);
    }
    m_jobs.erase(m_jobs.begin(), m_jobs.begin() + static_cast<std::ptrdiff_t>(count));
}

void SendQueue::finish(Job& job, SendResult::End end, const std::string& error, bool busyAfter,
                       const Batch& batch) {
    SendResult result;
    result.end = end;
    result.sent = job.written;
    result.size = job.size;
    result.error = error;
    result.progress = progressOf(batch);
    result.progress.busy = busyAfter;
    if (job.done) {
        m_poster.Post([done = std::move(job.done), result] { done(result); });
    }
}

void SendQueue::postProgress() {
    const std::shared_ptr<Reporter> reporter = m_reporter;
    bool post = false;
    {
        std::lock_guard lock(reporter->mutex);
        reporter->latest = progressLocked();
        post = !std::exchange(reporter->posted, true);
    }
    if (post) {
        m_poster.Post([reporter] {
            SendProgress latest;
            {
                std::lock_guard lock(reporter->mutex);
                reporter->posted = false;
                latest = reporter->latest;
            }
            if (reporter->notify) {
                reporter->notify(latest);
            }
        });
    }
}

SendProgress SendQueue::progressLocked() const {
    SendProgress p = progressOf(m_batch);
    // Sends being stopped are over for the caller; the writer only has yet to return.
    p.busy = m_jobs.size() > m_stopping;
    return p;
}

SendProgress SendQueue::progressOf(const Batch& batch) {
    SendProgress p;
    p.sent = batch.sent;
    p.total = batch.total;
    if (batch.total > 0) {
        p.elapsed = std::chrono::steady_clock::now() - batch.start;
    }
    return p;
}

}  // namespace vexto
