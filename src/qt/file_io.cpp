#include "qt/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace vexto {
namespace {

// The path as the system writes it: Qt's own paths take '/' on Windows too.
std::runtime_error fileError(const char* format, const QString& path) {
    return std::runtime_error(
        QString::fromUtf8(format).arg(QDir::toNativeSeparators(path)).toUtf8().toStdString());
}

/// Turns lone CRs and LFs into CR LF pairs in a text that comes in blocks; a pair may be split
/// between two blocks.
class CrLfLineBreaks {
public:
    /// The size the block has once converted.
    std::size_t convertedSize(std::string_view block) {
        std::size_t size = 0;
        for (const char c : block) {
            if (c == '\r') {
                size += 2;
            } else if (c != '\n') {
                size += 1;
            } else if (!m_afterCr) {
                size += 2;
            }
            m_afterCr = c == '\r';
        }
        return size;
    }

    void convert(std::string_view block, std::string& out) {
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < block.size(); ++i) {
            const char c = block[i];
            if (c == '\r' || c == '\n') {
                out.append(block.substr(runStart, i - runStart));
                runStart = i + 1;
                if (c == '\r' || !m_afterCr) {
                    out += "\r\n";
                }
            }
            m_afterCr = c == '\r';
        }
        out.append(block.substr(runStart));
    }

private:
    bool m_afterCr = false;
};

}  // namespace

std::string ReadTextFile(const QString& path, std::size_t maxBytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    try {
        // Other writers are shut out while we read, as far as Linux lets us: a
        // program that holds an exclusive lock on the file makes the load fail.
        const RegularFileReader reader(QFileInfo(fullPath).filesystemFilePath(), maxBytes,
                                       ReadLock::Shared);
        // Measured before it is built, so that a text the pane would refuse never takes the
        // memory it would need (a file of bare LFs doubles).
        CrLfLineBreaks counting;
        std::size_t size = 0;
        reader.ForEachBlock([&](std::string_view block) {
            size += counting.convertedSize(block);
            if (size > maxBytes) {
                throw std::length_error(kPaneFull);
            }
        });
        std::string text;
        text.reserve(size);
        CrLfLineBreaks converting;
        reader.ForEachBlock([&](std::string_view block) {
            converting.convert(block, text);
            // The file may have grown between the two readings.
            if (text.size() > maxBytes) {
                throw std::length_error(kPaneFull);
            }
        });
        return text;
    } catch (const std::length_error&) {
        throw std::runtime_error(kPaneFull);
    } catch (const std::system_error& error) {
        if (error.code().value() == EFBIG) {
            throw std::runtime_error(kPaneFull);
        }
        throw fileError("Datei %1 kann nicht geöffnet werden", fullPath);
    }
}

void WriteTextFile(const QString& path, const ByteSource& source) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    try {
        WriteFileAtomically(QFileInfo(fullPath).filesystemFilePath(), source);
    } catch (const AtomicWriteError& error) {
        if (error.Step() == AtomicWriteStep::Write) {
            throw std::runtime_error("Stream-Write-Fehler");
        }
        throw fileError("Datei %1 kann nicht erstellt werden", fullPath);
    }
}

}  // namespace vexto
