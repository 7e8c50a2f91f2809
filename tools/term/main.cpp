// vexto-term: the VextoEmu window's decoding, settings and connection rules on the command line.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "term_options.h"
#include "term_session.h"
#include "term_system.h"

// Parsing has its own try block, so a wrong command line gets the hint to --help while a failure
// during the session gets its message alone; both end with kExitPortError. Help is checked before
// version and version before the port list, so with several given the first in that order decides,
// and no session is started.
int main(int argc, char** argv) {
    using namespace vexto::term;
    const std::string program =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vexto-term";
    TermOptions options;
    try {
        options = ParseTermOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        WriteAll(StdStream::Error, program + ": " + error.what() + " (see --help)\n");
        return kExitPortError;
    }
    if (options.help) {
        WriteAll(StdStream::Output, TermUsage(program));
        return kExitDone;
    }
    if (options.version) {
        WriteAll(StdStream::Output, TermVersion());
        return kExitDone;
    }
    if (options.list) {
        return ListPorts(program);
    }
    try {
        return RunTerm(options, program);
    } catch (const std::exception& error) {
        WriteAll(StdStream::Error, program + ": " + error.what() + "\n");
        return kExitPortError;
    }
}
