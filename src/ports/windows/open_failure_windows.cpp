#include <windows.h>

#include <string>

#include "ports/open_failure.h"

namespace vexto {

OpenFailure ClassifyOpenFailure(int systemError) {
    switch (static_cast<DWORD>(systemError)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
            return OpenFailure::NoDevice;
        // A port another program has open refuses with "access denied" (share mode 0).
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure::InUse;
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return OpenFailure::NotPresent;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return OpenFailure::NotSerial;
        default:
            return OpenFailure::Other;
    }
}

// Not reached while "access denied" is sorted as a port in use: share mode 0 makes every open
// of a held port fail that way.
std::string NoPermissionAdvice() {
    return "permission denied. Ask the computer's administrator for access to the port.";
}

std::string SystemErrorText(int systemError) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(systemError), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    ::LocalFree(text);
    // The system's texts end with a full stop and a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "system error " + std::to_string(systemError) : message;
}

}  // namespace vexto
