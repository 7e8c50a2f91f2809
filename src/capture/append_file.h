// The platform's part of a capture: one regular file opened for appending.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace vexto {

/// A regular file opened for appending, created when missing. Only a regular file is ever
/// opened: a device, FIFO or folder in its place is refused before any open could reach its
/// driver (opening a tty raises DTR, which resets many boards). Closed when destroyed.
class AppendFile {
public:
    /// Throws std::system_error; EINVAL means the path names something other than a regular file.
    explicit AppendFile(const std::filesystem::path& file);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Writes every byte; returns 0 or the system error that stopped it.
    int Write(std::string_view bytes);
    /// Flushes the data written so far to the disk; returns 0 or the system error. A file system
    /// that cannot flush a file counts as flushed.
    int SyncData();
    /// True once the file has no name left (removed while open), so writes reach no one.
    bool Removed() const;

    /// Lowers the calling thread's scheduling priority: disk writes are background work.
    static void LowerCallingThreadPriority();

private:
    struct Handle;  // the platform's open file
    std::unique_ptr<Handle> m_handle;
};

}  // namespace vexto
