#pragma once

// Windows only: what the file layers share about paths and errors.
#include <windows.h>

#include <filesystem>

namespace vexto {

/// Whether `path` names a device rather than a file: the reserved names (CON, NUL, COM1,
/// LPT1 ... also with an extension or in any folder) and the device namespaces ("\\.\COM5",
/// "\\?\GLOBALROOT"). Such a path is refused before it is opened: opening a port raises DTR.
bool NamesDevice(const std::filesystem::path& path);

/// The errno value nearest to a Win32 error, for the errors the file layers raise.
int ErrnoFromWin32(DWORD error);

}  // namespace vexto
