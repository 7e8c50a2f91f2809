// What vexto-term writes of the conversation besides the received bytes: the timeline as CSV
// (--timeline FILE) and the sent bytes in the output (--show-sent).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serial/line_tap.h"
#include "timeline/timeline_feed.h"
#include "timeline/timeline_rows.h"
#include "timeline/timeline_text.h"

namespace vexto {
class TComPort;
}

namespace vexto::term {

class OutputFormatter;

/// Listens on the connection while it lives. Everything but the tap's calls runs on the main
/// thread.
class TermTimeline final : public ILineTap {
public:
    /// Writes output: `plain` for the capture, `terminal` for stdout (with colours).
    using Writer = std::function<void(std::string_view plain, std::string_view terminal)>;
    using TimeText = std::function<std::string(std::chrono::system_clock::time_point)>;

    /// The colour of the sent bytes on a terminal.
    static constexpr std::string_view kSentColour = "\x1b[38;2;170;0;120m";
    /// Ended rows reach the file at least this often.
    static constexpr std::chrono::milliseconds kFlushInterval{1000};

    /// `csvFile` empty: no CSV. Throws std::runtime_error when the file cannot be written.
    /// `formatter` is the received output's, so that a sent piece starts on a line of its own
    /// with `times`.
    TermTimeline(TComPort& port, const std::optional<std::string>& csvFile, bool showSent,
                 bool times, bool colour, OutputFormatter& formatter, TimeText timeText,
                 Writer write);
    ~TermTimeline() override;
    TermTimeline(const TermTimeline&) = delete;
    TermTimeline& operator=(const TermTimeline&) = delete;

    void Received(std::string_view bytes, Clock::time_point at) noexcept override;
    Clock::time_point BeginWrite() noexcept override;
    void EndWrite(Clock::time_point began, std::string_view sent) noexcept override;

    /// Writes the sent bytes that have left the line and the rows that have ended; call before
    /// received output and after each write. Throws when the file cannot be written.
    void Poll();
    /// With --show-sent: waits, at most a moment, until every write begun so far has ended, so
    /// that bytes received now are shown after what was sent before them. The writer thread
    /// tells a write's end only once it has left; the answer to it may be read first.
    void AwaitWritesBegun();
    /// How long the main loop may wait before the next Poll.
    std::chrono::milliseconds Interval() const;
    /// At the end: every row, the open one too, to the file, which is closed.
    void Finish();

private:
    void writeRow(TimelineRow&& row);
    void flush();

    TComPort& m_port;
    bool m_showSent;
    bool m_times;
    bool m_colour;
    OutputFormatter& m_formatter;
    TimeText m_timeText;
    Writer m_write;
    WallClockMapping m_clock;

    std::mutex m_shownMutex;
    std::deque<LinePiece> m_toShow;              // guarded by m_shownMutex
    std::multiset<Clock::time_point> m_writing;  // when each write under way began; the same
    std::condition_variable m_writeEnded;

    std::unique_ptr<TimelineFeed> m_feed;  // with a CSV file only
    std::unique_ptr<TimelineBuilder> m_builder;
    std::ofstream m_csv;
    std::string m_csvPath;
    std::vector<LinePiece> m_pieces;
    std::optional<Clock::time_point> m_lastRowAt;
    Clock::time_point m_lastFlush = Clock::now();
    bool m_unflushed = false;
};

}  // namespace vexto::term
