#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vexto {

/// The whole file as bytes. Raises "Datei <path> kann nicht geöffnet werden"
/// when it cannot be opened or read, or while another program holds a write
/// lock on it.
std::string ReadTextFile(const QString& path);

/// Turns every lone CR and every lone LF into a CR LF pair; pairs stay as they are.
std::string WithCrLfLineBreaks(std::string_view text);

/// Writes the bytes as the file's whole content, unchanged. The bytes go to a
/// temporary file in the same folder that is then renamed over the target, so a
/// failure leaves an existing file as it was. Raises "Datei <path> kann nicht
/// erstellt werden" when the file cannot be created and "Stream-Write-Fehler"
/// when not every byte could be written.
void WriteTextFile(const QString& path, std::string_view bytes);

}  // namespace vexto
