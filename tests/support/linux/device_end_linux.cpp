#include "support/device_end.h"
#include "support/pty_pair.h"

namespace vexto::test {

// A fresh pseudo-terminal for every line: any number of them can be had.
std::unique_ptr<DeviceEnd> OpenDeviceEnd(int /*line*/, std::string* /*whyNot*/) {
    return std::make_unique<PtyPair>();
}

}  // namespace vexto::test
