#pragma once

#include <filesystem>
#include <string>

#include "ports/port_list.h"
#include "support/temp_dir.h"

namespace vexto::test {

/// A sysfs and a /dev laid out as the kernel and udev lay them out for serial ports: a USB
/// adapter's tty under its interface under the USB device that carries the vendor's strings,
/// an on-board UART under its platform driver, and the by-id links to the nodes. The nodes are
/// plain files: nothing is ever opened as a device.
class FakePortTree {
public:
    FakePortTree() {
        std::filesystem::create_directories(m_dir / "sys/class/tty");
        std::filesystem::create_directories(m_dir / "dev/serial/by-id");
    }

    PortCatalog catalog() const { return {m_dir / "sys", m_dir / "dev"}; }
    std::filesystem::path sysfsRoot() const { return m_dir / "sys"; }

    /// A USB adapter's port; `manufacturer`, `product` and `serial` are left out when empty.
    void addUsbPort(const std::string& name, const std::string& vendorId,
                    const std::string& productId, const std::string& manufacturer,
                    const std::string& product, const std::string& serial,
                    const std::string& byIdLink = {}) {
        const std::filesystem::path usb = m_dir / ("sys/devices/usb1/1-" + name);
        const std::filesystem::path interface = usb / "1-1:1.0";
        std::filesystem::create_directories(interface / name);
        WriteFileBytes(usb / "idVendor", vendorId + "\n");
        WriteFileBytes(usb / "idProduct", productId + "\n");
        writeIfGiven(usb / "manufacturer", manufacturer);
        writeIfGiven(usb / "product", product);
        writeIfGiven(usb / "serial", serial);
        addTty(name, interface / name);
        if (!byIdLink.empty()) {
            std::filesystem::create_symlink("../../" + name, m_dir / "dev/serial/by-id" / byIdLink);
        }
    }

    /// An on-board UART bound to `driver`.
    void addPlatformPort(const std::string& name, const std::string& driver) {
        const std::filesystem::path device = m_dir / ("sys/devices/platform/" + driver + ".0");
        std::filesystem::create_directories(m_dir / ("sys/bus/platform/drivers/" + driver));
        std::filesystem::create_directories(device);
        std::filesystem::create_symlink(m_dir / ("sys/bus/platform/drivers/" + driver),
                                        device / "driver");
        addTty(name, device);
        WriteFileBytes(m_dir / ("sys/class/tty/" + name + "/type"), "4\n");
    }

private:
    void addTty(const std::string& name, const std::filesystem::path& device) {
        const std::filesystem::path tty = m_dir / ("sys/devices/tty/" + name);
        std::filesystem::create_directories(tty);
        std::filesystem::create_symlink(device, tty / "device");
        std::filesystem::create_symlink(tty, m_dir / ("sys/class/tty/" + name));
        WriteFileBytes(m_dir / ("dev/" + name), "");
    }
    static void writeIfGiven(const std::filesystem::path& file, const std::string& text) {
        if (!text.empty()) {
            WriteFileBytes(file, text + "\n");
        }
    }

    TempDir m_dir;
};

}  // namespace vexto::test
