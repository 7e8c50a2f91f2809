// The port list on Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where every
// serial driver enters its ports ("\Device\Serial0" = "COM1").
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/com_port_error.h"
#include "ports/port_list.h"
#include "ports/windows/serial_comm_key_windows.h"

namespace vexto {

namespace {

constexpr int kRegistryError = 23;

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// "COM10" after "COM9": the number counts, not its first digit.
bool portOrder(const std::string& a, const std::string& b) {
    const std::string la = lowerAscii(a);
    const std::string lb = lowerAscii(b);
    const auto digits = [](const std::string& s) { return s.find_first_of("0123456789"); };
    const std::size_t da = digits(la);
    const std::size_t db = digits(lb);
    if (da != std::string::npos && db != std::string::npos && la.compare(0, da, lb, 0, db) == 0 &&
        da == db) {
        const std::string na = la.substr(da);
        const std::string nb = lb.substr(db);
        if (na.size() != nb.size()) {
            return na.size() < nb.size();
        }
    }
    return la != lb ? la < lb : a < b;
}

}  // namespace

std::vector<SerialCommEntry> ReadSerialCommEntries() {
    HKEY key = nullptr;
    const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                        KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        // No serial driver has entered a port since the machine started.
        return {};
    }
    if (opened != ERROR_SUCCESS) {
        throw EComPort(kRegistryError, static_cast<int>(opened));
    }
    std::vector<SerialCommEntry> entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r == ERROR_MORE_DATA) {
            continue;  // not a port name any driver writes
        }
        if (r != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            throw EComPort(kRegistryError, static_cast<int>(r));
        }
        if (type != REG_SZ) {
            continue;
        }
        const std::size_t chars = dataBytes / sizeof(wchar_t);
        std::wstring port(data, chars);
        while (!port.empty() && port.back() == L'\0') {
            port.pop_back();
        }
        SerialCommEntry entry;
        for (const wchar_t c : port) {
            entry.port.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        for (DWORD i = 0; i < nameLength; ++i) {
            entry.device.push_back(name[i] < 0x80 ? static_cast<char>(name[i]) : '?');
        }
        if (!entry.port.empty()) {
            entries.push_back(std::move(entry));
        }
    }
    ::RegCloseKey(key);
    return entries;
}

PortLister SystemPortLister() {
    return [] {
        std::vector<std::string> names;
        for (SerialCommEntry& entry : ReadSerialCommEntries()) {
            names.push_back(std::move(entry.port));
        }
        std::sort(names.begin(), names.end(), portOrder);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    };
}

// Windows gives its ports no second, stable name: the driver keeps a COM name per adapter.
std::vector<std::string> PortCatalog::Links() const {
    return {};
}

// The driver's device behind the port ("\\Device\\USBSER000"), which tells a USB adapter from an
// on-board port; the adapter's own name needs the setup API's device tree.
std::string PortCatalog::Adapter(const std::string& port) const {
    try {
        for (const SerialCommEntry& entry : ReadSerialCommEntries()) {
            if (lowerAscii(entry.port) == lowerAscii(port)) {
                return entry.device;
            }
        }
    } catch (const EComPort&) {
        // A port list that cannot be read names no adapter; the list itself reports the error.
    }
    return {};
}

}  // namespace vexto
