/*
 * Compares the advice given for a failed port open, word for word, with what the user should read.
 * A table pairs errno values, and a holder where one is known, with the full line. A second test
 * checks that a long path is not shortened at the start of the line.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "ports/port_error_advice.h"

namespace vexto {
namespace {

TEST(PortErrorAdvice, NamesThePortTheCauseAndTheRemedyForEachCommonError) {
    // Given to the EBUSY and EWOULDBLOCK rows, which must both name the program and its process
    // id; the EBUSY row without a holder falls back to "another program".
    const PortHolder minicom{4242, "minicom"};
    const struct {
        int error;
        std::optional<PortHolder> holder;
        const char* line;
    } cases[] = {
        {ENOENT,
         {},
         "ttyS1: no such device. Choose the port of your adapter (Settings or the "
         "port list)."},
        {ENODEV,
         {},
         "ttyS1: no such device. Choose the port of your adapter (Settings or the "
         "port list)."},
        {EACCES,
         {},
         "ttyS1: permission denied. Add your user to the group dialout (sudo "
         "adduser $USER dialout) and log in again."},
        {EPERM,
         {},
         "ttyS1: permission denied. Add your user to the group dialout (sudo "
         "adduser $USER dialout) and log in again."},
        {EBUSY, minicom,
         "ttyS1: in use by minicom (process 4242). Close that program, then open "
         "the port again."},
        {EWOULDBLOCK, minicom,
         "ttyS1: in use by minicom (process 4242). Close that program, "
         "then open the port again."},
        {EBUSY, {}, "ttyS1: in use by another program. Close it, then open the port again."},
        {EIO,
         {},
         "ttyS1: no hardware answers behind this port (an unused on-board slot). "
         "Choose the port of your adapter (Settings or the port list)."},
        {ENXIO,
         {},
         "ttyS1: the device behind this port is not there (unplugged?). Plug the "
         "adapter in, or choose another port."},
        {ENOTTY,
         {},
         "ttyS1: not a serial port. Choose the port of your adapter (Settings or "
         "the port list)."},
        // Anything else still names the port, in the system's words.
        {EMFILE, {}, "ttyS1: Too many open files."},
    };
    for (const auto& c : cases) {
        // Prints the errno value on failure, as several rows share the same text.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(PortErrorAdvice("ttyS1", c.error, c.holder), c.line);
    }
}

TEST(PortErrorAdvice, KeepsAPathAsTheUserChoseIt) {
    // The path has 44 characters, so 47 take in the colon, the space and the first letter of "the
    // device behind this port", which shows the path is followed directly by the advice.
    EXPECT_EQ(
        PortErrorAdvice("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", ENXIO, {}).substr(0, 47),
        "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0: t");
}

}  // namespace
}  // namespace vexto
