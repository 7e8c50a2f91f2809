// Type names on Windows: MSVC spells them readably with a "class " or "struct " in front;
// mingw-w64 mangles them as GCC does elsewhere.
#include <typeinfo>

#include "qt/type_name.h"

#if defined(_MSC_VER)

namespace vexto {

std::string ExceptionTypeName(const std::exception& error) {
    std::string name = typeid(error).name();
    for (const std::string_view prefix : {"class ", "struct "}) {
        if (name.rfind(prefix, 0) == 0) {
            return name.substr(prefix.size());
        }
    }
    return name;
}

}  // namespace vexto

#else

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace vexto {

std::string ExceptionTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace vexto

#endif
