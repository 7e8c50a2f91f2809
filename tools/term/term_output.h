// What vexto-term writes for received bytes, and what it sends for standard input.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "term_options.h"

namespace vexto::term {

/// Turns received chunks into output text: decoded as the receive pane shows them, raw, or as a
/// hex dump; with arrival times at line starts; with the tags coloured for a terminal.
class OutputFormatter {
public:
    using TimeText = std::function<std::string(std::chrono::system_clock::time_point)>;

    struct Formatted {
        std::string_view plain;     // what the capture keeps
        std::string_view terminal;  // what stdout gets: `plain` with colours where chosen
    };

    /// `timeText` writes an arrival time (the program's is local HH:MM:SS.mmm).
    OutputFormatter(OutputMode mode, bool times, bool colour, TimeText timeText);

    /// `decoded` is DecodeSignalText(raw). The views live until the next call.
    Formatted Format(std::string_view raw, std::string_view decoded,
                     std::chrono::system_clock::time_point arrived);
    /// Whether the output so far ends a line; other output written between calls says so.
    bool AtLineStart() const { return m_atLineStart; }
    void StartLine() { m_atLineStart = true; }

private:
    void appendLines(std::string_view raw, bool decode, const std::string& time);
    void appendHex(std::string_view raw, std::chrono::system_clock::time_point arrived);

    OutputMode m_mode;
    bool m_times;
    bool m_colour;
    TimeText m_timeText;
    bool m_atLineStart = true;
    std::uint64_t m_offset = 0;
    std::string m_plain;
    std::string m_terminal;
};

/// Standard input's text as it goes to the port: each line end (LF, or CR LF) replaced by the
/// chosen ending, every other byte as it stands. A CR at the end of a piece waits for the next.
class LineEndingConverter {
public:
    explicit LineEndingConverter(LineEnding ending) : m_ending(ending) {}
    std::string Convert(std::string_view input);
    /// At the end of input: what was held back.
    std::string Finish();

private:
    LineEnding m_ending;
    bool m_heldCR = false;
};

/// The colour sequence of a tag of each kind, in SignalKind order: the receive pane's hues.
extern const std::array<std::string_view, 6> kTagColourCodes;
inline constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace vexto::term
