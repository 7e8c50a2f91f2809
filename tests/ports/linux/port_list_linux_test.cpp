#include "ports/linux/port_list_linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "serial/com_port_error.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

// A sysfs-like tree: class/tty/<name> links to devices/.../tty/<name>, the way
// the kernel lays it out, with a `device` link on hardware-backed entries.
class FakeSysfs {
public:
    fs::path root() const { return m_dir.path(); }
    fs::path ttyClass() const { return m_dir / "class/tty"; }

    // A hardware-backed tty; `type` is written when given (serial8250 ports have one).
    void addPort(const std::string& name, const char* type = nullptr) {
        const fs::path real = m_dir / ("devices/platform/serial/tty/" + name);
        fs::create_directories(real);
        fs::create_directories(m_dir / "devices/platform/hw");
        fs::create_symlink(m_dir / "devices/platform/hw", real / "device");
        if (type != nullptr) {
            WriteFileBytes(real / "type", type);
        }
        link(name, real);
    }
    // A virtual terminal or other tty without hardware: no `device` link.
    void addVirtual(const std::string& name) {
        const fs::path real = m_dir / ("devices/virtual/tty/" + name);
        fs::create_directories(real);
        WriteFileBytes(real / "dev", "4:1\n");
        link(name, real);
    }

private:
    void link(const std::string& name, const fs::path& target) {
        fs::create_directories(ttyClass());
        fs::create_symlink(target, ttyClass() / name);
    }
    TempDir m_dir;
};

TEST(ListSerialPorts, SortsIgnoringCaseAndLeavesOutVirtualAndPlaceholderPorts) {
    FakeSysfs sys;
    sys.addPort("ttyS10", "4\n");
    sys.addPort("ttyS2", "4\n");
    sys.addPort("ttyS0", "0\n");  // slot without a chip
    sys.addPort("ttyS3", "0");
    sys.addPort("ttyUSB0");  // USB adapters have no type file
    sys.addPort("ttyACM1");
    sys.addPort("ttyS4");         // a ttyS without a type file is taken as real
    sys.addPort("ttys9", "4\n");  // sorts among the ttyS names, not after them
    sys.addVirtual("tty0");
    sys.addVirtual("console");
    sys.addVirtual("ptmx");

    const std::vector<std::string> expected = {"ttyACM1", "ttyS10", "ttyS2",
                                               "ttyS4",   "ttys9",  "ttyUSB0"};
    EXPECT_EQ(ListSerialPorts(sys.root()), expected);
    EXPECT_EQ(SysfsPortLister(sys.root())(), expected);
}

TEST(ListSerialPorts, NoSerialPortIsAnEmptyList) {
    FakeSysfs sys;
    sys.addVirtual("tty0");
    sys.addPort("ttyS0", "0\n");
    EXPECT_TRUE(ListSerialPorts(sys.root()).empty());
}

TEST(ListSerialPorts, UnreadableTreeIsRegistryErrorWithErrno) {
    // Permission bits do not stop root, so the unreadable cases are built from
    // what is missing or of the wrong kind.
    struct Case {
        const char* what;
        void (*build)(const fs::path& root);
        int errorNumber;
    };
    const Case cases[] = {
        {"no sysfs at all", [](const fs::path&) {}, ENOENT},
        {"class/tty is a file",
         [](const fs::path& root) {
             fs::create_directories(root / "class");
             WriteFileBytes(root / "class/tty", "");
         },
         ENOTDIR},
        {"class/tty links to itself",
         [](const fs::path& root) {
             fs::create_directories(root / "class");
             fs::create_symlink(root / "class/tty", root / "class/tty");
         },
         ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.build(dir.path());
        try {
            ListSerialPorts(dir.path());
            ADD_FAILURE() << "no error raised";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), 23);
            EXPECT_EQ(e.SystemError(), c.errorNumber);
            EXPECT_EQ(std::string(e.what()),
                      "Registry error (win error code: " + std::to_string(c.errorNumber) + ")");
        }
    }
}

}  // namespace
}  // namespace vexto
