// Appends received bytes to a file on a thread of its own, so a slow disk never holds up
// reception.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vexto {

class IMainThreadPoster;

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
    /// How long the file may take no data while bytes wait for it before the capture counts
    /// as failed: the main thread waits on the disk no longer than this.
    std::chrono::milliseconds stallLimit{5000};
};

/// Where a capture's bytes go: the file, or a stand-in that tests make slow or stuck.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    /// Writes every byte; returns 0 or the system error that stopped it.
    virtual int Write(std::string_view bytes) = 0;
    /// Flushes what was written to the disk; returns 0 or the system error.
    virtual int SyncData() = 0;
    /// True once the file has no name left, so writes reach no one.
    virtual bool Removed() const = 0;
};

/// Appends bytes to one file. The file is opened for appending and created when missing; an
/// existing file keeps its content. The main thread hands over bytes with Append, which
/// returns at once (unless the disk is far behind); a writer thread writes them in large
/// blocks, each byte within `writeThrough`, and flushes to disk at most that often and at
/// Close.
///
/// The first failure (disk full, file removed, no permission, a file that takes no data for
/// `stallLimit`, ...) stops the capture: later bytes are dropped, and the failure is handed
/// once to `onFailure` on the main thread through the poster, or thrown by Close if that comes
/// first. All members are for the main thread.
class CaptureWriter {
public:
    using FailureHandler = std::function<void(const ECaptureFile&)>;

    /// Opens the file. Throws ECaptureFile when it cannot be opened or created, or is not a
    /// regular file (a FIFO or a device in its place is refused without blocking).
    CaptureWriter(std::filesystem::path file, IMainThreadPoster& poster, FailureHandler onFailure,
                  CaptureOptions options = {});
    /// Writes to `sink`, which stands for `file`.
    CaptureWriter(std::filesystem::path file, std::unique_ptr<CaptureSink> sink,
                  IMainThreadPoster& poster, FailureHandler onFailure, CaptureOptions options = {});
    /// Writes what is waiting and closes; a failure then goes unreported (see Close).
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    /// Queues bytes for the file; does nothing once the capture has failed. Waits while the
    /// writer is `maxWaiting` behind, at most `stallLimit`.
    void Append(std::string_view bytes);
    /// Writes every queued byte, flushes it to disk, ends the writer thread and closes the file.
    /// A file that takes no data for `stallLimit` is left to its thread, which closes it when
    /// the system lets it go. Throws the failure when one happened that has not been handed to
    /// `onFailure` yet.
    void Close();
    /// True once writing has failed.
    bool Failed() const;
    const std::filesystem::path& File() const { return m_file; }

private:
    struct Shared;
    void start();

    std::filesystem::path m_file;
    std::shared_ptr<Shared> m_shared;  // shared with the thread and with reports on their way
    bool m_closed = false;
    std::thread m_thread;
};

}  // namespace vexto
