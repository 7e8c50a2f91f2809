#include <windows.h>

#include "support/end_request.h"

namespace vexto::test {

// The console host runs a process's control handlers through the system's CtrlRoutine on a new
// thread; the same here, in the process itself.
bool RequestEndFromOutside() {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) {
        return false;
    }
    const HANDLE handlers = ::CreateThread(
        nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_BREAK_EVENT)), 0,
        nullptr);
    if (handlers == nullptr) {
        return false;
    }
    ::WaitForSingleObject(handlers, INFINITE);
    ::CloseHandle(handlers);
    return true;
}

}  // namespace vexto::test
