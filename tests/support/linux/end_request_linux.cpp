/*
 * Raises SIGTERM in the calling thread; true when raise accepted it.
 */
#include <signal.h>

#include "support/end_request.h"

namespace vexto::test {

bool RequestEndFromOutside() {
    return ::raise(SIGTERM) == 0;
}

}  // namespace vexto::test
