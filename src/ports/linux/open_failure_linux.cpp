/*
 * Sorts the errno of a failed open into the platform-neutral causes that the advice text switches
 * on, and supplies the Linux wording that goes with them.
 */
#include <cerrno>
#include <system_error>

#include "ports/open_failure.h"

namespace vexto {

OpenFailure ClassifyOpenFailure(int systemError) {
    switch (systemError) {
        case ENOENT:
        case ENODEV:
            return OpenFailure::NoDevice;
        case EACCES:
        case EPERM:
            return OpenFailure::NoPermission;
        // Another open with TIOCEXCL refuses with EBUSY, another flock with EWOULDBLOCK.
        case EBUSY:
#if EWOULDBLOCK != EAGAIN
        // Linux gives EWOULDBLOCK and EAGAIN the same value, and a switch with two equal labels
        // does not compile, so this one is present only where they differ.
        case EWOULDBLOCK:
#endif
        case EAGAIN:
            return OpenFailure::InUse;
        case EIO:
            return OpenFailure::NoHardware;
        case ENXIO:
            return OpenFailure::NotPresent;
        case ENOTTY:
            return OpenFailure::NotSerial;
        default:
            return OpenFailure::Other;
    }
}

std::string NoPermissionAdvice() {
    return "permission denied. Add your user to the group dialout (sudo adduser $USER dialout) "
           "and log in again.";
}

std::string SystemErrorText(int systemError) {
    return std::generic_category().message(systemError);
}

}  // namespace vexto
