// Appends received bytes to a file on a thread of its own, so a slow disk never holds up
// reception.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vexto {

class IMainThreadPoster;
class AppendFile;

/// A capture file that could not be opened or written: the file, the system error and the
/// reason in words ("No space left on device", "the file was removed").
class ECaptureFile : public std::system_error {
public:
    ECaptureFile(std::filesystem::path file, int error, std::string reason);
    const std::filesystem::path& File() const { return m_file; }
    const std::string& Reason() const { return m_reason; }

private:
    std::filesystem::path m_file;
    std::string m_reason;
};

struct CaptureOptions {
    /// Bytes waiting for the disk beyond which Append waits for room: the writer falls this far
    /// behind only when the disk stalls for many seconds.
    std::size_t maxWaiting = std::size_t{16} << 20;
    /// Waiting bytes that are written at once, without waiting for the write-through time.
    std::size_t blockSize = std::size_t{1} << 20;
    /// The longest a byte waits before it is written to the file, and between flushes to disk.
    std::chrono::milliseconds writeThrough{1000};
};

/// Appends bytes to one file. The file is opened for appending and created when missing; an
/// existing file keeps its content. The main thread hands over bytes with Append, which
/// returns at once (unless the disk is far behind); a writer thread writes them in large
/// blocks, each byte within `writeThrough`, and flushes to disk at most that often and at
/// Close.
///
/// The first failure (disk full, file removed, no permission, ...) stops the capture: later
/// bytes are dropped, and the failure is handed once to `onFailure` on the main thread through
/// the poster, or thrown by Close if that comes first. All members are for the main thread.
class CaptureWriter {
public:
    using FailureHandler = std::function<void(const ECaptureFile&)>;

    /// Opens the file. Throws ECaptureFile when it cannot be opened or created, or is not a
    /// regular file (a FIFO or a device in its place is refused without blocking).
    CaptureWriter(std::filesystem::path file, IMainThreadPoster& poster, FailureHandler onFailure,
                  CaptureOptions options = {});
    /// Writes what is waiting and closes; a failure then goes unreported (see Close).
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    /// Queues bytes for the file; does nothing once the capture has failed.
    void Append(std::string_view bytes);
    /// Writes every queued byte, flushes it to disk, ends the writer thread and closes the file.
    /// Throws the failure when one happened that has not been handed to `onFailure` yet.
    void Close();
    /// True once writing has failed.
    bool Failed() const;
    const std::filesystem::path& File() const { return m_file; }

private:
    struct Shared;
    void run();
    bool writeAll(const std::string& bytes);
    bool flushToDisk();
    bool checkStillThere();
    void fail(int error, std::string reason);

    std::filesystem::path m_file;
    CaptureOptions m_options;
    IMainThreadPoster& m_poster;
    std::shared_ptr<Shared> m_shared;  // outlives the writer while a report is on its way
    std::unique_ptr<AppendFile> m_out;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the writer: bytes, or the end
    std::condition_variable m_room;  // Append: the writer has taken bytes
    std::string m_waiting;
    std::chrono::steady_clock::time_point m_firstWaiting;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_closed = false;
    std::thread m_thread;
};

}  // namespace vexto
