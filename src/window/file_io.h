#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vexto {

/// The text a pane refuses as too long.
inline constexpr const char* kPaneFull = "Text überschreitet Memo-Kapazität";

/// The whole file as bytes. Raises "Datei <path> kann nicht geöffnet werden"
/// when it cannot be opened or read, is no regular file, or while another
/// program holds a write lock on it, and kPaneFull when it holds more than
/// maxBytes (checked before reading, so a huge file costs no memory).
std::string ReadTextFile(const QString& path, std::size_t maxBytes);

/// Turns every lone CR and every lone LF into a CR LF pair; pairs stay as they are.
std::string WithCrLfLineBreaks(std::string_view text);

/// Writes the bytes as the file's whole content, unchanged. The bytes go to a
/// temporary file in the same folder that is then renamed over the target, so a
/// failure leaves an existing file as it was. Raises "Datei <path> kann nicht
/// erstellt werden" when the file cannot be created and "Stream-Write-Fehler"
/// when not every byte could be written.
void WriteTextFile(const QString& path, std::string_view bytes);

}  // namespace vexto
