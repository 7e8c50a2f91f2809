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
#include <string_view>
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

/// A send's bytes as pieces that the writer takes one after the other on its own thread, so
/// that a large text goes out of the blocks it lies in, with no copy and no walk over it on the
/// thread that hands it over. Each piece keeps the write rules of one write.
class SendSource {
public:
    virtual ~SendSource() = default;
    /// Bytes of all pieces together; asked once, on the thread that hands the send over.
    virtual std::uint64_t Size() const = 0;
    /// Appends the bytes of the next piece (at least one byte in all) to `spans`; false when
    /// no piece is left. Called on the writer thread; the spans stay valid while the source
    /// lives.
    virtual bool NextPiece(std::vector<std::string_view>& spans) = 0;
};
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
    /// As above, with the pieces taken from `source` as the writer goes.
    void Enqueue(std::unique_ptr<SendSource> source, const TComTimeouts& timeouts,
                 int bitsPerSecond, SendDone done);
    /// Drops everything handed over so far and not yet on the line: the running
    /// send ends Stopped, the queued ones Dropped. What has left the line stays
    /// counted. A send handed over after the call goes out.
    void Stop();
    /// As Stop, with the sends ending Closed, and waits for the writer to end.
    void Shutdown();
    SendProgress Progress() const;

private:
    // A piece taken from the source and not yet begun: where it starts in the send, its length.
    struct Piece {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    struct Job {
        std::unique_ptr<SendSource> source;
        std::uint64_t size = 0;
        std::int64_t pieceLimitMs = 0;  // a piece's constant time share; <=0: no limit
        std::int64_t byteLimitMs = 0;   // each byte's time share
        std::uint64_t written = 0;
        // Only the writer touches these, and only while it is in a write of this job.
        std::uint64_t taken = 0;              // bytes taken from the source so far
        std::deque<Piece> pieces;             // taken, not yet begun, in order
        std::deque<std::string_view> unsent;  // bytes taken and not yet in a write
        std::vector<std::string_view> spans;  // room for NextPiece
        std::string block;                    // a write gathered from several spans
        std::size_t chunkSize = 0;            // the most bytes one write takes
        // When the last piece begun must have left the line, unless it has no time limit.
        std::optional<std::chrono::steady_clock::time_point> budgetEnd;
        bool unlimited = false;
        SendDone done;
    };
    // The next part of the front job to write, and when it must be on the line.
    struct Chunk {
        std::uint64_t offset = 0;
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
    // The bytes of the next write of the front job, taken from its source: in place when they
    // lie in one span, else gathered into the job's block.
    static std::string_view takeWrite(Job& job);
    static Chunk nextChunk(Job& job, std::size_t size);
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
