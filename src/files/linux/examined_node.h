#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "files/linux/unique_fd.h"

namespace vexto {

/// Opens, with `flags`, exactly the node that `examined` names: a descriptor of `path` made
/// with O_PATH (which calls no driver) and looked at with fstat into `what`. The open goes
/// through the descriptor's /proc entry, so nothing swapped in under the name meanwhile is
/// opened; where /proc is not mounted it goes by name (adding `byNameFlags`, such as the
/// O_NOFOLLOW the lookup used) and refuses (EINVAL) another node.
/// Returns 0 and sets `opened`, or returns the errno.
int OpenExaminedNode(int examined, const struct stat& what, const std::filesystem::path& path,
                     int flags, UniqueFd& opened, int byNameFlags = 0);

}  // namespace vexto
