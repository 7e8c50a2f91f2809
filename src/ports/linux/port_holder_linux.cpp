// Who holds a port, from the process table: every process's open descriptors are links under
// /proc/<pid>/fd naming what they refer to.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "ports/linux/port_holder_linux.h"

namespace vexto {

namespace {

bool isProcessId(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool holds(const std::filesystem::path& process, const std::filesystem::path& device) {
    std::error_code ec;
    std::filesystem::directory_iterator it(process / "fd", ec);
    // Other users' processes cannot be looked into without root; they are passed over.
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError) == device && !linkError) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const std::filesystem::path& procRoot) {
    std::error_code ec;
    // A by-id link names the node it points to; the descriptors name the node.
    std::filesystem::path device = std::filesystem::weakly_canonical(devicePath, ec);
    if (ec) {
        device = devicePath;
    }
    std::filesystem::directory_iterator it(procRoot, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isProcessId(name) || !holds(it->path(), device)) {
            continue;
        }
        PortHolder holder;
        holder.pid = std::stol(name);
        std::ifstream comm(it->path() / "comm");
        if (!std::getline(comm, holder.program) || holder.program.empty()) {
            holder.program = "another program";
        }
        return holder;
    }
    return std::nullopt;
}

std::optional<PortHolder> FindPortHolder(const std::string& devicePath) {
    return FindPortHolder(devicePath, "/proc");
}

}  // namespace vexto
