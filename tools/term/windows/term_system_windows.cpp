// vexto-term's operating system on Windows: the standard handles, Ctrl+C and Ctrl+Break and the
// console's close through a control handler, and one wait on events. Standard input cannot be
// waited on alike for a console, a pipe and a file, so a thread of its own reads it.
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

#include "files/windows/unique_handle.h"
#include "input_blocks.h"
#include "term_system.h"

namespace vexto::term {
namespace {

HANDLE handleOf(StdStream stream) {
    switch (stream) {
        case StdStream::Input:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case StdStream::Output:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case StdStream::Error:
            return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

[[noreturn]] void throwLastError(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// An event closed with its owner, so that a constructor that throws after making one leaks
// nothing.
UniqueHandle newEvent(bool manualReset) {
    UniqueHandle event = NewEvent(manualReset);
    if (!event.valid()) {
        throwLastError("CreateEvent");
    }
    return event;
}

// The control handler runs on a thread of the system's; it only signals the loop. Windows ends
// the process as soon as the handler returns from the console's close, a logoff or a shutdown,
// so for those it waits until the session has ended cleanly (the capture and the timeline
// written through), at most about as long as Windows itself waits for a handler.
constexpr DWORD kCloseWaitMs = 5000;
HANDLE g_endEvent = nullptr;
// Set when the loop is gone, that is when the session has ended. Made once and never closed: a
// handler may still wait on it while the process ends.
HANDLE g_endedEvent = nullptr;

BOOL WINAPI onControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(g_endEvent);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(g_endEvent);
            ::WaitForSingleObject(g_endedEvent, kCloseWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}

// Standard input is read 64 KB at a time, and at most this many blocks wait for the loop.
constexpr std::size_t kInputBlock = 64 * 1024;
constexpr std::size_t kInputBlocksAhead = 4;

// What the input thread hands to the loop; shared, since the thread may outlive the loop while
// it is stuck in a read.
struct InputShared {
    UniqueHandle ready = newEvent(true);
    InputBlocks blocks{kInputBlocksAhead, [this](bool isReady) {
                           isReady ? ::SetEvent(ready.get()) : ::ResetEvent(ready.get());
                       }};
};

}  // namespace

bool IsTerminal(StdStream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

bool WriteAll(StdStream stream, std::string_view bytes) {
    const HANDLE h = handleOf(stream);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::string LocalTimeOfDay(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_s(&local, &seconds);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) %
                    std::chrono::seconds(1);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms.count()));
    return text;
}

struct MainLoop::State {
    UniqueHandle wake = newEvent(false);
    UniqueHandle end = newEvent(true);
    std::shared_ptr<InputShared> input;

    ~State() {
        // A handler waiting for the end is let go first: the system may hold the handler list
        // locked while the handler runs, and the removal below waits for that lock.
        ::SetEvent(g_endedEvent);
        ::SetConsoleCtrlHandler(onControl, FALSE);
        g_endEvent = nullptr;
    }

    void startInput() {
        input = std::make_shared<InputShared>();
        // Reads block until a line or the input's end, and wait while the loop is behind; the
        // thread is left behind at exit.
        std::thread([shared = input] {
            const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
            std::string buffer(kInputBlock, '\0');
            for (;;) {
                DWORD n = 0;
                if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                                nullptr) ||
                    n == 0) {
                    shared->blocks.End();
                    return;
                }
                shared->blocks.Push(std::string(buffer.data(), n));
            }
        }).detach();
    }
};

MainLoop::MainLoop() : m_state(std::make_unique<State>()) {
    if (g_endedEvent == nullptr) {
        g_endedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ::ResetEvent(g_endedEvent);
    g_endEvent = m_state->end.get();
    if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
        throwLastError("SetConsoleCtrlHandler");
    }
}

MainLoop::~MainLoop() = default;

void MainLoop::Wake() {
    ::SetEvent(m_state->wake.get());
}

MainLoop::Woken MainLoop::Wait(std::optional<std::chrono::milliseconds> timeout, bool input,
                               std::intptr_t watch) {
    if (input && !m_state->input) {
        m_state->startInput();
    }
    HANDLE handles[4];
    DWORD count = 0;
    handles[count++] = m_state->wake.get();
    handles[count++] = m_state->end.get();
    const DWORD inputAt = input ? count : MAXDWORD;
    if (input) {
        handles[count++] = m_state->input->ready.get();
    }
    const DWORD watchAt = watch != -1 ? count : MAXDWORD;
    if (watch != -1) {
        handles[count++] = reinterpret_cast<HANDLE>(watch);
    }
    DWORD ms = INFINITE;
    if (timeout) {
        ms = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
            std::max<std::chrono::milliseconds::rep>(timeout->count(), 0), 1'000'000));
    }
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, ms);
    Woken woken;
    if (r == WAIT_FAILED) {
        throwLastError("WaitForMultipleObjects");
    }
    if (r == WAIT_TIMEOUT) {
        return woken;
    }
    const DWORD at = r - WAIT_OBJECT_0;
    woken.wake = at == 0;
    woken.endSignal = ::WaitForSingleObject(m_state->end.get(), 0) == WAIT_OBJECT_0;
    woken.input = input && (at == inputAt ||
                            ::WaitForSingleObject(m_state->input->ready.get(), 0) == WAIT_OBJECT_0);
    woken.watch = at == watchAt;
    return woken;
}

std::optional<std::string> MainLoop::ReadInput() {
    if (!m_state->input) {
        return std::string();
    }
    return m_state->input->blocks.Take();
}

}  // namespace vexto::term
