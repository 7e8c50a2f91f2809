// How a timeline row reads: its text, its hex, its answers, and its line of CSV.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/timeline_rows.h"

namespace vexto {

/// The wall clock's time of a monotonic clock's time, from one reading of both.
class WallClockMapping {
public:
    /// Reads both clocks now.
    WallClockMapping();
    WallClockMapping(std::chrono::steady_clock::time_point steady,
                     std::chrono::system_clock::time_point wall);
    std::chrono::system_clock::time_point Wall(std::chrono::steady_clock::time_point at) const;

private:
    std::chrono::steady_clock::time_point m_steady;
    std::chrono::system_clock::time_point m_wall;
};

/// Received bytes as the receive pane shows them; sent bytes in the notation of sequences.
std::string RowText(LineDirection direction, std::string_view bytes);
/// "C3 0D 0A".
std::string RowHex(std::string_view bytes);
/// "pc_rec:3" for 0xC3.
std::string SignalName(std::uint8_t signal);
/// Milliseconds with three decimals: "1.234".
std::string Milliseconds(std::chrono::nanoseconds time);
/// "answer to pc_rec:3 after 1.234 ms", several joined by "; ".
std::string AnswerText(const std::vector<TimelineAnswer>& answers);
/// "PC → device" or "device → PC".
std::string_view DirectionText(LineDirection direction);

/// ISO 8601 in UTC with microseconds: "2026-12-14T23:53:45.123456Z".
std::string IsoTime(std::chrono::system_clock::time_point at);

/// The first line of a timeline's CSV, with its line end.
std::string_view CsvHeader();
/// One row of CSV (RFC 4180, lines ending CR LF): time, delta_ms (empty for the first row),
/// direction (sent or received), hex, text (UTF-8; received bytes above 0x7F as Latin-1),
/// answer_ms (the row's first answer; empty where none).
std::string CsvLine(const TimelineRow& row,
                    std::optional<std::chrono::steady_clock::time_point> previousAt,
                    const WallClockMapping& clock);
/// A field quoted where RFC 4180 asks for it.
std::string CsvField(std::string_view text);

}  // namespace vexto
