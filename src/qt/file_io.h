#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "files/file_access.h"

namespace vexto {

/// The text a pane refuses as too long.
inline constexpr const char* kPaneFull = "Text überschreitet Memo-Kapazität";

/// The text of a file as a pane takes it: every lone CR and every lone LF becomes a CR LF pair;
/// pairs stay as they are. Raises "Datei <path> kann nicht geöffnet werden" when the file cannot
/// be opened or read, is no regular file (which is then never opened), or while another program
/// holds a write lock on it, and kPaneFull when the text would hold more than maxBytes. That is
/// found before the text is built, so a refused file costs no more than a small buffer.
std::string ReadTextFile(const QString& path, std::size_t maxBytes);

/// Writes what `source` hands out as the file's whole content, unchanged. The bytes go to a
/// temporary file in the same folder that then takes the target's place, so a failure leaves an
/// existing file as it was. Raises "Datei <path> kann nicht erstellt werden" when the file cannot
/// be created and "Stream-Write-Fehler" when not every byte could be written.
void WriteTextFile(const QString& path, const ByteSource& source);

}  // namespace vexto
