// Windows tells which process holds a port only to tools that read the kernel's handle table
// with administrator rights, so no holder is named there.
#include "ports/port_error_advice.h"

namespace vexto {

std::optional<PortHolder> FindPortHolder(const std::string& /*devicePath*/) {
    return std::nullopt;
}

}  // namespace vexto
