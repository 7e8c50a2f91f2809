/*
 * Turns timeline rows into text for display and for CSV. CsvLine brings most helpers together: a
 * row's monotonic time goes through WallClockMapping and IsoTime, its bytes through RowHex and
 * RowText, and its durations through Milliseconds. The functions keep no state between calls; only
 * the mapping holds a pair of clock readings, so the lines of one file need the same mapping for
 * their times to fit together.
 */
#include "timeline/timeline_text.h"

#include <cstdio>

#include "sequence/byte_notation.h"
#include "signal/signal_codes.h"

namespace vexto {

WallClockMapping::WallClockMapping()
    : WallClockMapping(std::chrono::steady_clock::now(), std::chrono::system_clock::now()) {}

WallClockMapping::WallClockMapping(std::chrono::steady_clock::time_point steady,
                                   std::chrono::system_clock::time_point wall)
    : m_steady(steady), m_wall(wall) {}

std::chrono::system_clock::time_point WallClockMapping::Wall(
    std::chrono::steady_clock::time_point at) const {
    // A time before the reading gives a negative difference and so an earlier wall time. Later
    // changes of the system clock have no effect, since only the stored pair is used.
    return m_wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(at - m_steady);
}

std::string RowText(LineDirection direction, std::string_view bytes) {
    return direction == LineDirection::Sent ? WriteByteNotation(bytes) : DecodeSignalText(bytes);
}

std::string RowHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (!hex.empty()) {
            hex.push_back(' ');
        }
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

std::string SignalName(std::uint8_t signal) {
    // The notation's preset, without its brackets.
    std::string name = WriteByteNotation(std::string(1, static_cast<char>(signal)));
    // "<pc_rec:3>" becomes "pc_rec:3"; a name without an opening bracket, or of at most two
    // characters, stays whole.
    if (name.size() > 2 && name.front() == '<') {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

std::string Milliseconds(std::chrono::nanoseconds time) {
    const long long micros = std::chrono::round<std::chrono::microseconds>(time).count();
    const long long whole = micros / 1000;
    const long long part = (micros < 0 ? -micros : micros) % 1000;
    char text[40];
    // The sign needs a place of its own when whole is 0: -500 µs gives whole 0 and part 500,
    // printed as "-0.500", while -1234 µs gets its minus from whole, -1, as "-1.234".
    std::snprintf(text, sizeof text, "%s%lld.%03lld", micros < 0 && whole == 0 ? "-" : "", whole,
                  part);
    return text;
}

std::string AnswerText(const std::vector<TimelineAnswer>& answers) {
    std::string text;
    for (const TimelineAnswer& answer : answers) {
        if (!text.empty()) {
            text += "; ";
        }
        text += "answer to " + SignalName(answer.signal) + " after " + Milliseconds(answer.after) +
                " ms";
    }
    return text;
}

std::string_view DirectionText(LineDirection direction) {
    return direction == LineDirection::Sent ? "PC \u2192 device" : "device \u2192 PC";
}

std::string IsoTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // Rounding down, here and for the day, keeps the time of day from going negative before 1970:
    // 1 µs before the epoch falls on 1969-12-31 at 23:59:59.999999.
    const auto micros = floor<microseconds>(at);
    const auto day = floor<days>(micros);
    const year_month_day date(day);
    const hh_mm_ss<microseconds> time(micros - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

std::string_view CsvHeader() {
    return "time,delta_ms,direction,hex,text,answer_ms\r\n";
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is written twice, so a"b becomes "a""b".
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

namespace {

std::string latin1ToUtf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            utf8.push_back(c);
        } else {
            // 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, its low six into
            // the second.
            utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

}  // namespace

std::string CsvLine(const TimelineRow& row,
                    std::optional<std::chrono::steady_clock::time_point> previousAt,
                    const WallClockMapping& clock) {
    std::string line = IsoTime(clock.Wall(row.at));
    line += ',';
    // The comma after this field is written with or without a value, so the columns stay in place.
    // The difference is taken between monotonic times and does not depend on the wall clock.
    if (previousAt) {
        line += Milliseconds(row.at - *previousAt);
    }
    line += ',';
    line += row.direction == LineDirection::Sent ? "sent" : "received";
    line += ',';
    line += RowHex(row.bytes);
    line += ',';
    line += CsvField(latin1ToUtf8(RowText(row.direction, row.bytes)));
    line += ',';
    if (!row.answers.empty()) {
        line += Milliseconds(row.answers.front().after);
    }
    line += "\r\n";
    return line;
}

}  // namespace vexto
