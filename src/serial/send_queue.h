#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/port_settings.h"

namespace vexto {

class IMainThreadPoster;
class SerialDevice;

/// How far the sends handed over since the queue was last empty have got.
struct SendProgress {
    std::uint64_t sent = 0;   // bytes that have left the line
    std::uint64_t total = 0;  // bytes handed over, sent or not
    /// Since the first of these sends began.
    std::chrono::steady_clock::duration elapsed{};
    bool busy = false;  // something is still to be written
};

/// How one send ended.
struct SendResult {
    enum class End {
        Sent,     // every byte left the line
        Stopped,  // StopSending dropped the rest
        Closed,   // the port was closed before the end; the rest was dropped
        Failed,   // a write failed or timed out; the rest was dropped
        Dropped,  // an earlier send was stopped or failed, so this one never started
    };
    End end = End::Sent;
    std::uint64_t sent = 0;  // of this send's bytes, those that left the line
    std::uint64_t size = 0;  // this send's bytes
    std::string error;       // the failure's text, for Failed
    SendProgress progress;   // of all sends at the end of this one
};

using SendDone = std::function<void(const SendResult&)>;
using SendProgressNotify = std::function<void(const SendProgress&)>;

/// The connection's send queue: sends are written on a thread of their own,
/// one after another in the order they were handed over, so that the caller
/// returns at once however slow the line is. Each piece of a send keeps the
/// write rules of one write: it counts as sent once it has left the driver's
/// queue, within the time limit the timeouts give a write of its size. Done
/// and progress calls come on the main thread through the poster.
class SendQueue {
public:
    /// `line` and `poster` must outlive the queue; `progress` is called on the
    /// main thread after bytes have left the line, at most one call queued at a time.
    SendQueue(SerialDevice& line, IMainThreadPoster& poster, SendProgressNotify progress);
    /// Ends every send left as Closed and joins the writer.
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    /// Queues the pieces (empty ones are skipped) as one send for a line of
    /// `bitsPerSecond`; `done` is called once it ends.
    void Enqueue(std::vector<std::string> pieces, const TComTimeouts& timeouts, int bitsPerSecond,
                 SendDone done);
    /// As above, with the pieces back to back in `bytes` and `pieceStarts` their offsets
    /// (ascending, each piece not empty).
    void Enqueue(std::string bytes, std::vector<std::size_t> pieceStarts,
                 const TComTimeouts& timeouts, int bitsPerSecond, SendDone done);
    /// Drops everything handed over so far and not yet on the line: the running
    /// send ends Stopped, the queued ones Dropped. What has left the line stays
    /// counted. A send handed over after the call goes out.
    void Stop();
    /// As Stop, with the sends ending Closed, and waits for the writer to end.
    void Shutdown();
    SendProgress Progress() const;

private:
    struct Job {
        std::string bytes;
        std::vector<std::size_t> pieceStarts;  // ascending offsets into bytes
        std::int64_t pieceLimitMs = 0;         // a piece's constant time share; <=0: no limit
        std::int64_t byteLimitMs = 0;          // each byte's time share
        std::size_t written = 0;
        std::size_t nextPiece = 0;  // index of the first piece not yet begun
        std::size_t chunkSize = 0;  // the most bytes one write takes
        // When the last piece begun must have left the line, unless it has no time limit.
        std::optional<std::chrono::steady_clock::time_point> budgetEnd;
        bool unlimited = false;
        SendDone done;
    };
    // The next part of the front job to write, and when it must be on the line.
    struct Chunk {
        std::size_t offset = 0;
        std::size_t size = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };

    // The sends handed over since the queue last had nothing left to write.
    struct Batch {
        std::uint64_t sent = 0;
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point start;
    };

    void run();
    Chunk nextChunk(Job& job);
    // Ends the first `count` jobs, the front one with `front` and the others Dropped; the lock
    // is held.
    void endFront(std::size_t count, SendResult::End front, const std::string& error,
                  const Batch& batch);
    void stopLocked(SendResult::End end);
    void finish(Job& job, SendResult::End end, const std::string& error, bool busyAfter,
                const Batch& batch);
    void postProgress();
    SendProgress progressLocked() const;
    static SendProgress progressOf(const Batch& batch);

    SerialDevice& m_line;
    IMainThreadPoster& m_poster;
    // Lives on in progress calls still queued after the queue has gone.
    struct Reporter {
        std::mutex mutex;
        bool posted = false;
        SendProgress latest;
        SendProgressNotify notify;
    };
    std::shared_ptr<Reporter> m_reporter = std::make_shared<Reporter>();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex.
    std::deque<Job> m_jobs;
    bool m_writing = false;  // the writer is in a write of the front job
    // The front jobs a Stop or Shutdown during a write ends once the write returns; those
    // handed over after it stay queued.
    std::size_t m_stopping = 0;
    SendResult::End m_stopEnd = SendResult::End::Stopped;
    bool m_shutdown = false;
    Batch m_batch;
    // The batch of the jobs being stopped, once a later send has begun a batch of its own.
    std::optional<Batch> m_stoppingBatch;

    std::thread m_writer;
};

}  // namespace vexto
