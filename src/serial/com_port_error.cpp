/*
 * Turns a serial error code, with or without a system error number, into the message text its
 * exception carries, and words the report of a vanished device.
 */
#include "serial/com_port_error.h"

#include <array>
#include <cstdio>

namespace vexto {

namespace {

// Position carries the meaning: code n has its text at index n - 1, so reordering or inserting an
// entry changes the message of every code after it.
constexpr std::array<std::string_view, 23> kCodeTexts{
    "Unable to open com port",
    "WriteFile function failed",
    "ReadFile function failed",
    "Invalid Async parameter",
    "PurgeComm function failed",
    "Unable to get async status",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "SetupComm function failed",
    "ClearCommError function failed",
    "GetCommModemStatus function failed",
    "EscapeCommFunction function failed",
    "TransmitCommChar function failed",
    "Cannot set property while connected",
    "EnumPorts function failed",
    "Failed to store settings",
    "Failed to load settings",
    "Link (un)registration failed",
    "Cannot change led state if ComPort is selected",
    "Cannot wait for event if event thread is created",
    "WaitForEvent method failed",
    "A component is linked to OnRxBuf event",
    "Registry error",
};

std::string messageWithSystemError(int code, int systemError) {
    // The longest int takes 11 characters, so the suffix needs at most 31 bytes with its
    // terminator.
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, " (win error code: %d)", systemError);
    return std::string(EComPort::CodeText(code)) + suffix;
}

}  // namespace

std::string_view EComPort::CodeText(int code) {
    // Codes start at 1: 14 gives index 13, "Cannot set property while connected", while 0 or 24
    // gives an empty text instead of reading outside the table.
    if (code < 1 || code > static_cast<int>(kCodeTexts.size())) {
        return {};
    }
    return kCodeTexts[static_cast<std::size_t>(code - 1)];
}

EComPort::EComPort(int code) : std::runtime_error(std::string(CodeText(code))), m_code(code) {}

EComPort::EComPort(int code, int systemError)
    : std::runtime_error(messageWithSystemError(code, systemError)),
      m_code(code),
      m_systemError(systemError) {}

// TComPort builds this after its close has succeeded, so the closing words hold.
EDeviceGone::EDeviceGone(const std::string& port)
    : std::runtime_error("The device on " + port + " was disconnected; the port is closed."),
      m_port(port) {}

}  // namespace vexto
