/*
 * Reads and writes whole files by way of the shared file access functions and turns their errors
 * into the German messages the user sees. Paths are made absolute first, so a message names the
 * full path. Line breaks are converted only by WithCrLfLineBreaks; reading and writing leave the
 * bytes alone.
 */
#include "window/file_io.h"

#include <QFileInfo>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "serial/file_access.h"

namespace vexto {
namespace {

std::runtime_error fileError(const char* format, const QString& path) {
    return std::runtime_error(QString::fromUtf8(format).arg(path).toUtf8().toStdString());
}

}  // namespace

std::string ReadTextFile(const QString& path, std::size_t maxBytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    try {
        // Other writers are shut out while we read, as far as Linux lets us: a
        // program that holds an exclusive lock on the file makes the load fail.
        return ReadRegularFile(QFile::encodeName(fullPath).toStdString(), maxBytes,
                               ReadLock::Shared);
    } catch (const std::system_error& error) {
        // The size limit has its own message; other system errors count as a file that cannot be
        // opened.
        if (error.code().value() == EFBIG) {
            throw std::runtime_error(kPaneFull);
        }
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
}

std::string WithCrLfLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a pair is skipped here, or it would give a second break: "a\r\nb\rc\n"
            // becomes "a\r\nb\r\nc\r\n".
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
        // Only a failure while writing the bytes is a stream error; other steps are reported as a
        // file that cannot be created.
        if (error.Step() == AtomicWriteStep::Write) {
            throw std::runtime_error("Stream-Write-Fehler");
        }
        throw fileError("Datei %1 kann nicht erstellt werden", fullPath);
    }
}

}  // namespace vexto
