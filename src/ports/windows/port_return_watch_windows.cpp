// The return watch on Windows: a port that comes back is entered again in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, whose changes signal an event.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <system_error>

#include "files/windows/unique_handle.h"
#include "ports/port_return_watch.h"
#include "ports/windows/serial_comm_key_windows.h"

namespace vexto {

namespace {

// "\\.\COM5" and "COM5" name the same port.
std::string portNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool samePortName(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(std::wstring(a.begin(), a.end()).c_str(), -1,
                                std::wstring(b.begin(), b.end()).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<DeviceIdentity> IdentifyDevice(const std::string& path) {
    const std::string port = portNameOf(path);
    std::vector<SerialCommEntry> entries;
    try {
        entries = ReadSerialCommEntries();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const SerialCommEntry& entry : entries) {
        if (samePortName(entry.port, port)) {
            // The driver's device name tells one adapter from another under the same port name.
            DeviceIdentity identity;
            identity.nodeDevice = std::hash<std::string>{}(entry.device);
            return identity;
        }
    }
    return std::nullopt;
}

struct PortReturnWatch::State {
    std::string path;
    std::optional<DeviceIdentity> departed;
    HKEY key = nullptr;
    UniqueHandle changed;

    ~State() {
        if (key != nullptr) {
            ::RegCloseKey(key);
        }
    }

    void rearm() {
        ::RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
                                  changed.get(), TRUE);
    }
};

PortReturnWatch::PortReturnWatch(std::string path, std::optional<DeviceIdentity> departed,
                                 std::filesystem::path /*sysfsRoot*/)
    : m_state(std::make_unique<State>()) {
    m_state->path = std::move(path);
    m_state->departed = departed;
    m_state->changed = NewEvent(false);
    if (!m_state->changed.valid()) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    // The key exists once any serial driver has started; a machine without one gets it made.
    const LONG r = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                     nullptr, REG_OPTION_VOLATILE, KEY_NOTIFY | KEY_QUERY_VALUE,
                                     nullptr, &m_state->key, nullptr);
    if (r != ERROR_SUCCESS &&
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                        KEY_NOTIFY | KEY_QUERY_VALUE, &m_state->key) != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(r), std::system_category(), "SERIALCOMM");
    }
    m_state->rearm();
}

PortReturnWatch::~PortReturnWatch() = default;

PortReturnWatch::Waitable PortReturnWatch::WaitHandle() const {
    return reinterpret_cast<Waitable>(m_state->changed.get());
}

const std::string& PortReturnWatch::Path() const {
    return m_state->path;
}

bool PortReturnWatch::Check() {
    State& s = *m_state;
    // Armed again before the look, so a change after it signals the event once more.
    ::ResetEvent(s.changed.get());
    s.rearm();
    const std::optional<DeviceIdentity> now = IdentifyDevice(s.path);
    if (s.departed) {
        if (now == s.departed) {
            return false;
        }
        s.departed.reset();
    }
    return now.has_value();
}

}  // namespace vexto
