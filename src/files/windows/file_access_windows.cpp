// File access on Windows: regular files only, shared locks with LockFileEx, and atomic
// replacement through a temporary file in the same folder renamed over the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cwctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/file_access.h"
#include "files/windows/unique_handle.h"
#include "files/windows/windows_file.h"

namespace vexto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void fail(AtomicWriteStep step, DWORD error, const std::string& what) {
    throw AtomicWriteError(step, ErrnoFromWin32(error), what);
}

}  // namespace

bool NamesDevice(const fs::path& path) {
    const std::wstring text = path.native();
    if (text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"//./", 0) == 0 ||
        text.rfind(L"\\\\?\\GLOBALROOT", 0) == 0) {
        return true;
    }
    // The reserved names stay devices with any extension and trailing spaces, in any folder.
    std::wstring stem = path.filename().native();
    stem = stem.substr(0, stem.find(L'.'));
    stem = stem.substr(0, stem.find(L':'));
    while (!stem.empty() && stem.back() == L' ') {
        stem.pop_back();
    }
    for (wchar_t& c : stem) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    static constexpr std::array<const wchar_t*, 6> kNames{L"CON", L"PRN",    L"AUX",
                                                          L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : kNames) {
        if (stem == name) {
            return true;
        }
    }
    if (stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0)) {
        return stem[3] >= L'0' && stem[3] <= L'9';
    }
    // "COM12" is no reserved name, but "\\.\COM12" is: named bare it is still a port.
    if (stem.size() > 3 && stem.rfind(L"COM", 0) == 0 && path.filename() == path) {
        return std::all_of(stem.begin() + 3, stem.end(),
                           [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    }
    return false;
}

int ErrnoFromWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

namespace {

// Opens a regular file and only a regular file; 0 or the errno. A device name is refused
// before any open could reach its driver; what is opened is checked to be a disk file.
int openRegularFile(const fs::path& file, UniqueHandle& out, std::uint64_t& size) {
    if (NamesDevice(file)) {
        return EINVAL;
    }
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ErrnoFromWin32(::GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
    }
    UniqueHandle h(::CreateFileW(file.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        return ErrnoFromWin32(::GetLastError());
    }
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        return EINVAL;
    }
    LARGE_INTEGER bytes{};
    if (!::GetFileSizeEx(h.get(), &bytes)) {
        return ErrnoFromWin32(::GetLastError());
    }
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    out = std::move(h);
    return 0;
}

std::wstring randomSuffix() {
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 rng(seed());
    std::uniform_int_distribution<int> pick(0, 35);
    std::wstring suffix(6, L'x');
    for (wchar_t& c : suffix) {
        c = kChars[pick(rng)];
    }
    return suffix;
}

std::wstring partialPrefix(const fs::path& target) {
    return L"." + target.filename().native() + L".partial-";
}

constexpr std::size_t kSuffixLength = 6;

bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towupper(text[i]) != std::towupper(prefix[i])) {
            return false;
        }
    }
    return true;
}

/// Removes what killed writers left in the folder. A live writer holds its temporary file open
/// without sharing it, so only a file nobody holds any more can be deleted. Best effort: what
/// cannot be removed stays for a later write.
void removeLeftoversOfDeadWriters(const fs::path& folder, const std::wstring& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().native();
        if (name.size() != prefix.size() + kSuffixLength || !startsWithIgnoringCase(name, prefix)) {
            continue;
        }
        const DWORD attributes = ::GetFileAttributesW(it->path().c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        ::DeleteFileW(it->path().c_str());
    }
}

}  // namespace

struct RegularFileReader::Handle {
    UniqueHandle file;
};

RegularFileReader::~RegularFileReader() = default;
RegularFileReader::RegularFileReader(RegularFileReader&&) noexcept = default;
RegularFileReader& RegularFileReader::operator=(RegularFileReader&&) noexcept = default;

RegularFileReader::RegularFileReader(const fs::path& file, std::size_t maxBytes, ReadLock lock)
    : m_file(file), m_handle(std::make_unique<Handle>()) {
    if (const int error = openRegularFile(file, m_handle->file, m_size); error != 0) {
        throwErrno(error, "cannot open " + file.string());
    }
    if (m_size > maxBytes) {
        throwErrno(EFBIG, "too large: " + file.string());
    }
    if (lock == ReadLock::Shared) {
        OVERLAPPED whole{};
        if (!::LockFileEx(m_handle->file.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                          &whole)) {
            throwErrno(ErrnoFromWin32(::GetLastError()),
                       "locked by another program: " + file.string());
        }
    }
}

void RegularFileReader::ForEachBlock(const std::function<void(std::string_view)>& sink) const {
    std::vector<char> buffer(kBlockSize);
    std::uint64_t offset = 0;
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::ReadFile(m_handle->file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                        &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                return;
            }
            throwErrno(ErrnoFromWin32(error), "cannot read " + m_file.string());
        }
        if (n == 0) {
            return;
        }
        offset += n;
        sink(std::string_view(buffer.data(), n));
    }
}

void WriteFileAtomically(const fs::path& file, const ByteSource& source,
                         MissingFolders missingFolders) {
    const fs::path target = file;
    if (target.filename().empty()) {
        throw AtomicWriteError(AtomicWriteStep::Create, EINVAL, "no file name: " + file.string());
    }
    if (NamesDevice(target)) {
        throw AtomicWriteError(AtomicWriteStep::Create, EINVAL, "a device: " + file.string());
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (missingFolders == MissingFolders::Create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            throw AtomicWriteError(AtomicWriteStep::Create, ec.value(),
                                   "cannot create " + folder.string());
        }
    }
    const DWORD oldAttributes = ::GetFileAttributesW(target.c_str());
    if (oldAttributes != INVALID_FILE_ATTRIBUTES &&
        (oldAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Nothing is written: the finished file could not take a folder's place anyway.
        throw AtomicWriteError(AtomicWriteStep::Replace, EISDIR, "a folder: " + file.string());
    }

    // Hidden, and held without sharing while it is written, so no other writer takes it for a
    // leftover. Between closing it and the replacement it is unheld: a writer of the same file
    // that starts in that moment may remove it, and this write then fails, the target intact.
    removeLeftoversOfDeadWriters(folder, partialPrefix(target));
    const fs::path temp = folder / (partialPrefix(target) + randomSuffix());
    UniqueHandle h(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!h.valid()) {
        fail(AtomicWriteStep::Create, ::GetLastError(), "cannot create " + temp.string());
    }
    auto discard = [&] {
        h.reset();
        ::DeleteFileW(temp.c_str());
    };
    try {
        std::vector<char> buffer(kBlockSize);
        for (;;) {
            const std::size_t n = source(buffer.data(), buffer.size());
            if (n == 0) {
                break;
            }
            DWORD written = 0;
            if (!::WriteFile(h.get(), buffer.data(), static_cast<DWORD>(n), &written, nullptr) ||
                written != n) {
                fail(AtomicWriteStep::Write, ::GetLastError(), "cannot write " + temp.string());
            }
        }
        if (!::FlushFileBuffers(h.get())) {
            fail(AtomicWriteStep::Write, ::GetLastError(), "cannot flush " + temp.string());
        }
    } catch (...) {
        discard();
        throw;
    }
    h.reset();
    // The new file shows as its user chose the old one (hidden, system), else as a plain file.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = oldAttributes != INVALID_FILE_ATTRIBUTES ? oldAttributes & kKept : 0;
    ::SetFileAttributesW(temp.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    // One rename that replaces the target as a whole, written through before it returns.
    // Not ReplaceFileW: it moves the old file aside first, so a writer killed between its steps
    // leaves no file at all under the target's name.
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        fail(AtomicWriteStep::Replace, error, "cannot replace " + target.string());
    }
}

}  // namespace vexto
