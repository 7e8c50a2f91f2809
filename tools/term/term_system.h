// What vexto-term needs from the operating system: its standard streams, the end signals, a
// wait on several sources at once, and the local time of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexto::term {

enum class StdStream { Input, Output, Error };

bool IsTerminal(StdStream stream);

/// Writes every byte to standard output or standard error; false when the stream is gone (a
/// closed pipe) or fails.
bool WriteAll(StdStream stream, std::string_view bytes);

/// "HH:MM:SS.mmm" in local time.
std::string LocalTimeOfDay(std::chrono::system_clock::time_point at);

/// The main thread's waiting: for a wake-up from another thread, an end signal (SIGINT,
/// SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and the console's close), standard input,
/// and one more descriptor. Made before any other thread, since it routes the end
/// signals to itself for every thread of the process; writing to a closed pipe is no signal.
class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    /// Any thread: ends the current or next Wait.
    void Wake();

    struct Woken {
        bool wake = false;
        bool endSignal = false;
        bool input = false;
        bool watch = false;
    };
    /// Waits until something is there, or `timeout` passed (nothing: no timeout). `watch` is a
    /// return watch's wait handle, or -1.
    Woken Wait(std::optional<std::chrono::milliseconds> timeout, bool input, std::intptr_t watch);

    /// What standard input holds now (call when Wait said so); nothing at its end.
    std::optional<std::string> ReadInput();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vexto::term
