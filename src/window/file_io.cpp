#include "window/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace vexto {
namespace {

std::runtime_error fileError(const char* format, const QString& path) {
    return std::runtime_error(QString::fromUtf8(format).arg(path).toUtf8().toStdString());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The mode a newly created file gets: what the process's umask allows, as
// with an ordinary create, or the mode of the file being replaced.
mode_t modeForReplacement(const std::string& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string ReadTextFile(const QString& path) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    const QByteArray encoded = QFile::encodeName(fullPath);
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
    // Other writers are shut out while we read, as far as Linux lets us: a
    // program that holds an exclusive lock on the file makes the load fail.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string WithCrLfLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

void WriteTextFile(const QString& path, std::string_view bytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    // Replace the file a link points to, not the link.
    std::filesystem::path target(QFile::encodeName(fullPath).toStdString());
    std::error_code error;
    if (auto real = std::filesystem::weakly_canonical(target, error); !error) {
        target = std::move(real);
    }
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw fileError("Datei %1 kann nicht erstellt werden", fullPath);
    }
    const auto discard = [&] { ::unlink(temporary.c_str()); };
    ::fchmod(fd.get(), modeForReplacement(target.string()));
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        discard();
        throw std::runtime_error("Stream-Write-Fehler");
    }
    if (::close(fd.release()) != 0) {
        discard();
        throw std::runtime_error("Stream-Write-Fehler");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        discard();
        throw fileError("Datei %1 kann nicht erstellt werden", fullPath);
    }
}

}  // namespace vexto
