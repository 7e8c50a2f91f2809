#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace vexto {

enum class ReadLock { None, Shared };

/// The whole content of a regular file. Opens without blocking, so that a
/// FIFO in the file's place cannot hang the caller, and refuses anything but
/// a regular file (EISDIR, EINVAL) and a file of more than maxBytes (EFBIG,
/// before reading it). With ReadLock::Shared a program that holds an
/// exclusive flock on the file makes the read fail (EWOULDBLOCK). Throws
/// std::system_error.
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

/// Replaces a file's content as one step: the bytes go to a new temporary
/// file in the same folder, which is flushed to disk and then renamed over
/// the target, so a crash or a full disk leaves either the old file or the
/// new one, never a torn one. A symbolic link is followed and its target
/// replaced, keeping the link. The old file's permissions are kept; a new
/// file gets what the process's umask allows of rw-rw-rw-. Throws
/// AtomicWriteError on failure, leaving the old file as it was.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         MissingFolders missingFolders = MissingFolders::Fail);

}  // namespace vexto
