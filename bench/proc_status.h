#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace vexto::bench {

/// A kB figure of this process from /proc/self/status ("VmRSS", "VmHWM"), or -1.
inline long ProcStatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

}  // namespace vexto::bench
