#include "ports/linux/port_list_linux.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "serial/com_port_error.h"

namespace vexto {
namespace {

constexpr int kRegistryError = 23;

[[noreturn]] void throwListError(const std::error_code& ec) {
    // std::filesystem reports the system's errno in the generic/system category.
    throw EComPort(kRegistryError, ec.value());
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The 8250 driver registers every slot it was built for (nr_uarts) and marks
// the ones without a chip behind them as type 0 (PORT_UNKNOWN). An unreadable
// type file says nothing, so the port stays listed.
bool isPlaceholderUart(const std::string& name, const std::filesystem::path& entry) {
    if (!name.starts_with("ttyS")) {
        return false;
    }
    std::ifstream typeFile(entry / "type");
    int type = -1;
    if (!(typeFile >> type)) {
        return false;
    }
    return type == 0;
}

bool hasDevice(const std::filesystem::path& entry) {
    std::error_code ec;
    // The link itself counts, even if the tree it points into is not readable.
    return std::filesystem::symlink_status(entry / "device", ec).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::filesystem::path& sysfsRoot) {
    const std::filesystem::path ttyClass = sysfsRoot / "class" / "tty";
    std::error_code ec;
    std::filesystem::directory_iterator it(ttyClass, ec);
    if (ec) {
        throwListError(ec);
    }
    std::vector<std::string> names;
    // A failed step leaves the iterator at its end with ec set.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        const std::string name = entry.filename().string();
        if (hasDevice(entry) && !isPlaceholderUart(name, entry)) {
            names.push_back(name);
        }
    }
    if (ec) {
        throwListError(ec);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = lowerAscii(a);
        const std::string lb = lowerAscii(b);
        // Names differing only in case keep a fixed order between runs.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// The USB device a tty hangs under: the nearest folder above its device with a vendor id. An
// adapter is a few levels down (interface, then port for usb-serial drivers).
std::string usbAdapter(const std::filesystem::path& device) {
    std::filesystem::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        const std::string vendor = firstLine(at / "idVendor");
        if (vendor.empty()) {
            continue;
        }
        std::string text = firstLine(at / "manufacturer");
        if (const std::string product = firstLine(at / "product"); !product.empty()) {
            text += (text.empty() ? "" : " ") + product;
        }
        const std::string ids = "USB " + vendor + ":" + firstLine(at / "idProduct");
        text = text.empty() ? ids : text + " (" + ids + ")";
        if (const std::string serial = firstLine(at / "serial"); !serial.empty()) {
            text += ", serial " + serial;
        }
        return text;
    }
    return {};
}

}  // namespace

std::vector<std::string> PortCatalog::Links() const {
    std::vector<std::string> links;
    std::error_code ec;
    std::filesystem::directory_iterator it(devRoot / "serial" / "by-id", ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        links.push_back(it->path().string());
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::string PortCatalog::Adapter(const std::string& port) const {
    std::string name = port;
    if (!port.empty() && port.front() == '/') {
        // A link names its node, whose file name is the kernel's name.
        std::error_code ec;
        const std::filesystem::path node = std::filesystem::canonical(port, ec);
        if (ec) {
            return {};
        }
        name = node.filename().string();
    }
    std::error_code ec;
    const std::filesystem::path device =
        std::filesystem::canonical(sysfsRoot / "class" / "tty" / name / "device", ec);
    if (ec) {
        return {};
    }
    if (std::string usb = usbAdapter(device); !usb.empty()) {
        return usb;
    }
    const std::filesystem::path driver =
        std::filesystem::read_symlink(device / "driver", ec).filename();
    return ec ? std::string() : driver.string();
}

PortLister SysfsPortLister(std::filesystem::path sysfsRoot) {
    return [root = std::move(sysfsRoot)] { return ListSerialPorts(root); };
}

}  // namespace vexto

namespace vexto {

PortLister SystemPortLister() {
    return SysfsPortLister();
}

}  // namespace vexto
