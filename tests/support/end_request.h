#pragma once

namespace vexto::test {

/// Asks the process to end the way the system asks from outside: SIGTERM on Linux; on Windows
/// Ctrl+Break, whose handlers run on a thread of the system's. True when it was sent.
bool RequestEndFromOutside();

}  // namespace vexto::test
