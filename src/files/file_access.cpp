// What file access builds on the platform's reader and writer, the same everywhere.
#include "files/file_access.h"

#include <algorithm>
#include <cerrno>

namespace vexto {

std::string ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                            ReadLock lock) {
    const RegularFileReader reader(file, maxBytes, lock);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(reader.Size()));
    reader.ForEachBlock([&](std::string_view block) {
        // The file may have grown since it was opened.
        if (block.size() > maxBytes - bytes.size()) {
            throw std::system_error(EFBIG, std::generic_category(), "too large: " + file.string());
        }
        bytes.append(block);
    });
    return bytes;
}

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         MissingFolders missingFolders) {
    WriteFileAtomically(
        file,
        [&bytes](char* buffer, std::size_t capacity) {
            const std::size_t count = std::min(capacity, bytes.size());
            std::copy_n(bytes.data(), count, buffer);
            bytes.remove_prefix(count);
            return count;
        },
        missingFolders);
}

}  // namespace vexto
