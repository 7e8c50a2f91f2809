#include <gtest/gtest.h>
#include <windows.h>

#include "ports/port_error_advice.h"

namespace vexto {
namespace {

TEST(PortErrorAdvice, SortsWindowsErrorsIntoWhatAUserCanDo) {
    const struct {
        DWORD error;
        const char* line;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND,
         "COM5: no such device. Choose the port of your adapter (Settings or the port list)."},
        // Share mode 0: a port another program holds refuses with "access denied".
        {ERROR_ACCESS_DENIED,
         "COM5: in use by another program. Close it, then open the port again."},
        {ERROR_GEN_FAILURE,
         "COM5: the device behind this port is not there (unplugged?). Plug the adapter in, or "
         "choose another port."},
        {ERROR_NOT_SUPPORTED,
         "COM5: not a serial port. Choose the port of your adapter (Settings or the port list)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(PortErrorAdvice("COM5", static_cast<int>(c.error)), c.line);
    }
    // Anything else in the system's words, with one full stop and no line break.
    const std::string other = PortErrorAdvice("COM5", ERROR_TOO_MANY_OPEN_FILES, {});
    EXPECT_EQ(other.rfind("COM5: ", 0), 0u) << other;
    EXPECT_EQ(other.back(), '.');
    EXPECT_EQ(other.find_first_of("\r\n"), std::string::npos) << other;
    EXPECT_NE(other.substr(other.size() - 2), "..") << other;
}

}  // namespace
}  // namespace vexto
