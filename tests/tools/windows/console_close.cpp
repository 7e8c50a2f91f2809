// Does to a running console program what Windows does when its console window is closed: runs
// the program's control handlers for CTRL_CLOSE_EVENT on a new thread of its own (through the
// system's CtrlRoutine, as the console host does), waits for them to return, and then ends the
// process. What the program did not finish by then is lost, as on Windows.
//
// Usage: console_close PROGRAM.exe   (the first process of that name)
// Exits 0 once the program was ended, 1 when it could not be reached.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

namespace {

DWORD processNamed(const wchar_t* name) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && found == 0;
         more = ::Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0) {
            found = entry.th32ProcessID;
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_close PROGRAM.exe\n");
        return 2;
    }
    const DWORD pid = processNamed(argv[1]);
    const HANDLE process = pid != 0 ? ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid) : nullptr;
    // The system's DLLs sit at the same address in every process.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (process == nullptr || routine == nullptr) {
        std::fprintf(stderr, "console_close: cannot reach %ls\n", argv[1]);
        return 1;
    }
    const HANDLE handlers = ::CreateRemoteThread(
        process, nullptr, 0, routine,
        reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_CLOSE_EVENT)), 0, nullptr);
    if (handlers == nullptr) {
        std::fprintf(stderr, "console_close: no thread in %ls (error %lu)\n", argv[1],
                     ::GetLastError());
        return 1;
    }
    // Windows waits about five seconds for the handlers, then ends the program regardless.
    ::WaitForSingleObject(handlers, 20000);
    ::CloseHandle(handlers);
    ::TerminateProcess(process, STATUS_CONTROL_C_EXIT);
    ::WaitForSingleObject(process, 20000);
    ::CloseHandle(process);
    return 0;
}
