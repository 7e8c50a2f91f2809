// Windows tells which process holds a port only to tools that read the kernel's handle table
// with administrator rights, so no holder is named there.
#include "serial/port_error_advice.h"

namespace vexto {

std::optional<PortHolder> FindPortHolder(const std::string& /*devicePath*/,
                                         const std::filesystem::path& /*procRoot*/) {
    return std::nullopt;
}

}  // namespace vexto
