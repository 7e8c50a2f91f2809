#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vexto {

enum class ReadLock { None, Shared };

/// A regular file opened for reading. Only a regular file is ever opened: the path is looked
/// up without opening what it names, and a device, FIFO or folder is refused before any open
/// could reach its driver (opening a tty would raise DTR and reset many boards). Refuses
/// anything but a regular file (EISDIR, EINVAL) and a file of more than maxBytes (EFBIG)
/// before reading it. With ReadLock::Shared a program that holds an exclusive flock on the
/// file makes the open fail (EWOULDBLOCK). Throws std::system_error.
class RegularFileReader {
public:
    explicit RegularFileReader(const std::filesystem::path& file,
                               std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                               ReadLock lock = ReadLock::None);
    ~RegularFileReader();
    RegularFileReader(RegularFileReader&&) noexcept;
    RegularFileReader& operator=(RegularFileReader&&) noexcept;

    /// The file's size when it was opened.
    std::uint64_t Size() const { return m_size; }
    /// Hands the whole content to `sink` in blocks of a small buffer, from the start each time
    /// it is called, so a caller can look at a large file twice without holding it.
    void ForEachBlock(const std::function<void(std::string_view)>& sink) const;

private:
    std::filesystem::path m_file;
    struct Handle;  // the platform's open file
    std::unique_ptr<Handle> m_handle;
    std::uint64_t m_size = 0;
};

/// The whole content of a regular file, opened as RegularFileReader opens it.
std::string ReadRegularFile(const std::filesystem::path& file,
                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                            ReadLock lock = ReadLock::None);

/// The step of an atomic write that failed.
enum class AtomicWriteStep {
    Create,   // the temporary file (or a missing folder) could not be made
    Write,    // not every byte reached the disk
    Replace,  // the finished file could not take the target's place
};

/// A failed atomic write: the system error and the step it stopped at.
class AtomicWriteError : public std::system_error {
public:
    AtomicWriteError(AtomicWriteStep step, int error, const std::string& what)
        : std::system_error(error, std::generic_category(), what), m_step(step) {}
    AtomicWriteStep Step() const { return m_step; }

private:
    AtomicWriteStep m_step;
};

enum class MissingFolders { Fail, Create };

/// Produces a file's content piece by piece: fills `buffer` with at most `capacity` bytes and
/// returns how many it put there; 0 ends the content.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

/// Replaces a file's content as one step: the bytes go to a new temporary file in the same
/// folder, which is flushed to disk and then renamed over the target, so a crash or a full disk
/// leaves either the old file or the new one, never a torn one. Where the file system can, the
/// temporary file has no name until it is complete; where it cannot, or in the moment between
/// naming and renaming, a writer that is killed leaves a hidden ".<name>.partial-XXXXXX" beside
/// the target, which the next write to that folder removes (each writer holds a lock on its
/// own, so a live writer's file is never taken). A symbolic link is followed and its target
/// replaced, keeping the link. The old file's permissions are kept; a new file gets what the
/// process's umask allows of rw-rw-rw-. Throws AtomicWriteError on failure, leaving the old file
/// as it was; an error the source raises is passed on, with the same guarantee.
void WriteFileAtomically(const std::filesystem::path& file, const ByteSource& source,
                         MissingFolders missingFolders = MissingFolders::Fail);

/// WriteFileAtomically with the whole content at hand.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         MissingFolders missingFolders = MissingFolders::Fail);

}  // namespace vexto
