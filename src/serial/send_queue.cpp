#include "serial/send_queue.h"

#include <algorithm>
#include <exception>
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
    Job job;
    job.bytes = std::move(bytes);
    job.pieceStarts = std::move(pieceStarts);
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
    if (m_shutdown || job.bytes.empty()) {
        finish(job, job.bytes.empty() ? SendResult::End::Sent : SendResult::End::Closed, {},
               m_jobs.size() > m_stopping, m_batch);
        return;
    }
    m_batch.total += job.bytes.size();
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
        // A deque keeps its elements in place as others are added behind them.
        Job& job = m_jobs.front();
        const Chunk chunk = nextChunk(job);
        m_writing = true;
        lock.unlock();
        std::size_t wrote = 0;
        std::string error;
        bool failed = false;
        try {
            wrote = m_line.WriteUnlessCancelled(
                std::string_view(job.bytes).substr(chunk.offset, chunk.size), chunk.deadline);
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
        } else if (job.written == job.bytes.size()) {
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

SendQueue::Chunk SendQueue::nextChunk(Job& job) {
    Chunk chunk;
    chunk.offset = job.written;
    chunk.size = std::min(job.chunkSize, job.bytes.size() - job.written);
    const bool continuing =
        job.nextPiece >= job.pieceStarts.size() || job.pieceStarts[job.nextPiece] != chunk.offset;
    // A piece that began in an earlier chunk keeps its time; each piece that begins here has
    // the time a write of it alone would have, one after the other from now.
    bool unlimited = continuing && job.unlimited;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (continuing) {
        deadline = job.budgetEnd;
    }
    auto chain = std::chrono::steady_clock::now();
    while (job.nextPiece < job.pieceStarts.size() &&
           job.pieceStarts[job.nextPiece] < chunk.offset + chunk.size) {
        const std::size_t end = job.nextPiece + 1 < job.pieceStarts.size()
                                    ? job.pieceStarts[job.nextPiece + 1]
                                    : job.bytes.size();
        const std::int64_t limitMs =
            job.pieceLimitMs +
            job.byteLimitMs * static_cast<std::int64_t>(end - job.pieceStarts[job.nextPiece]);
        // Both totals at 0 (or below) mean no time limit, as for Write.
        job.unlimited = limitMs <= 0;
        unlimited = unlimited || job.unlimited;
        chain += std::chrono::milliseconds(std::max<std::int64_t>(limitMs, 0));
        job.budgetEnd = chain;
        deadline = deadline ? std::max(*deadline, chain) : chain;
        ++job.nextPiece;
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
    result.size = job.bytes.size();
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
