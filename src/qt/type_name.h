#pragma once

#include <exception>
#include <string>

namespace vexto {

/// The class name of an exception as its source spells it, with its namespaces.
std::string ExceptionTypeName(const std::exception& error);

}  // namespace vexto
