// The capture's file on Windows: opened for appending only, after the path is known to name
// a regular file and no device.
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "capture/append_file.h"
#include "files/windows/unique_handle.h"
#include "files/windows/windows_file.h"

namespace vexto {

struct AppendFile::Handle {
    UniqueHandle file;
};

AppendFile::AppendFile(const std::filesystem::path& file) : m_handle(std::make_unique<Handle>()) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (NamesDevice(file) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        throw std::system_error(EINVAL, std::generic_category(), file.string());
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end. Others may read
    // and remove the file while it is written, as they may on Linux.
    m_handle->file.reset(::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_handle->file.valid()) {
        throw std::system_error(ErrnoFromWin32(::GetLastError()), std::generic_category(),
                                file.string());
    }
    if (::GetFileType(m_handle->file.get()) != FILE_TYPE_DISK) {
        throw std::system_error(EINVAL, std::generic_category(), file.string());
    }
}

AppendFile::~AppendFile() = default;

int AppendFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(m_handle->file.get(), bytes.data(), chunk, &written, nullptr)) {
            return ErrnoFromWin32(::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

int AppendFile::SyncData() {
    if (!::FlushFileBuffers(m_handle->file.get())) {
        const DWORD error = ::GetLastError();
        // A file system that cannot flush a file keeps the bytes as safe as they get.
        if (error != ERROR_INVALID_FUNCTION) {
            return ErrnoFromWin32(error);
        }
    }
    return 0;
}

bool AppendFile::Removed() const {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(m_handle->file.get(), FileStandardInfo, &info,
                                          sizeof info) &&
           (info.DeletePending || info.NumberOfLinks == 0);
}

void AppendFile::LowerCallingThreadPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace vexto
