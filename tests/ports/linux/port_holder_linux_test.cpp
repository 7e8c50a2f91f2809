/*
 * Looks for the process that holds a device node, in a process table built in a temporary folder.
 * FakeProc lays out the processes, and its root goes to FindPortHolder in place of /proc, so the
 * outcome does not depend on what runs on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ports/linux/port_holder_linux.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

// A process table laid out as /proc is: <pid>/comm and <pid>/fd/<n> links to what is open.
class FakeProc {
public:
    fs::path root() const { return m_dir.path(); }
    void addProcess(const std::string& pid, const std::string& comm,
                    std::initializer_list<const char*> open) {
        const fs::path process = m_dir / pid;
        fs::create_directories(process / "fd");
        // An empty name leaves the comm file out altogether.
        if (!comm.empty()) {
            WriteFileBytes(process / "comm", comm + "\n");
        }
        int fd = 0;
        for (const char* target : open) {
            // Descriptors count up from 0 in the order given. A symlink may name a target that
            // does not exist, so no real device is needed.
            fs::create_symlink(target, process / "fd" / std::to_string(fd++));
        }
    }

private:
    TempDir m_dir;
};

TEST(PortHolder, FindsTheProcessThatHasTheNodeOpenAmongOthers) {
    FakeProc proc;
    proc.addProcess("17", "bash", {"/dev/pts/0", "/dev/null"});
    proc.addProcess("self", "x", {"/dev/vexto-test-ttyUSB7"});  // not a process id
    // The node is descriptor 1 here, so looking at the first link alone would miss it.
    proc.addProcess("4242", "minicom", {"/dev/null", "/dev/vexto-test-ttyUSB7"});
    const auto holder = FindPortHolder("/dev/vexto-test-ttyUSB7", proc.root());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 4242);
    // The comm file holds "minicom" and a line feed; the line feed must not reach the name.
    EXPECT_EQ(holder->program, "minicom");
    EXPECT_FALSE(FindPortHolder("/dev/vexto-test-ttyUSB8", proc.root()));
}

TEST(PortHolder, AProcessWithoutANameIsStillReportedAndAMissingTableIsNoError) {
    FakeProc proc;
    proc.addProcess("99", "", {"/dev/vexto-test-ttyACM0"});
    const auto holder = FindPortHolder("/dev/vexto-test-ttyACM0", proc.root());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 99);
    EXPECT_EQ(holder->program, "another program");
    EXPECT_FALSE(FindPortHolder("/dev/vexto-test-ttyACM0", proc.root() / "missing"));
}

}  // namespace
}  // namespace vexto
