#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vexto::test {

/// A full disk as far as this process can tell: while it lives, files may grow only to
/// `limit` bytes, and writes beyond fail with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    struct sigaction m_previousAction {};
};

}  // namespace vexto::test
