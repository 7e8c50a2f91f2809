#include "window/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "serial/atomic_file.h"
#include "serial/unique_fd.h"

namespace vexto {
namespace {

std::runtime_error fileError(const char* format, const QString& path) {
    return std::runtime_error(QString::fromUtf8(format).arg(path).toUtf8().toStdString());
}

}  // namespace

std::string ReadTextFile(const QString& path, std::size_t maxBytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    const QByteArray encoded = QFile::encodeName(fullPath);
    // Non-blocking, so that a FIFO typed in as the name cannot hang the window.
    UniqueFd fd(::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        throw std::runtime_error(kPaneFull);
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
    try {
        WriteFileAtomically(QFile::encodeName(fullPath).toStdString(), bytes);
    } catch (const AtomicWriteError& error) {
        if (error.Step() == AtomicWriteStep::Write) {
            throw std::runtime_error("Stream-Write-Fehler");
        }
        throw fileError("Datei %1 kann nicht erstellt werden", fullPath);
    }
}

}  // namespace vexto
