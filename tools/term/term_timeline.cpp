/*
 * Turns the traffic on a port into sent bytes shown in the output and rows in a CSV file. The
 * tap's calls only store: the feed takes pieces for the file, and m_toShow takes ended writes for
 * the output. Poll, on the main thread, empties both; the queued writes go to m_write, and the
 * feed's pieces go through the builder, which hands ended rows to writeRow. Finish takes the tap
 * off, then drains what the feed still holds.
 */
#include "term_timeline.h"

#include <stdexcept>
#include <utility>

#include "sequence/byte_notation.h"
#include "serial/com_port.h"
#include "term_output.h"

namespace vexto::term {

namespace {
// How often the loop looks while a row may end by its pause or the file waits for a flush.
constexpr std::chrono::milliseconds kPollInterval{50};
}  // namespace

TermTimeline::TermTimeline(TComPort& port, const std::optional<std::string>& csvFile, bool showSent,
                           bool times, bool colour, OutputFormatter& formatter, TimeText timeText,
                           Writer write)
    : m_port(port),
      m_showSent(showSent),
      m_times(times),
      m_colour(colour),
      m_formatter(formatter),
      m_timeText(std::move(timeText)),
      m_write(std::move(write)) {
    if (csvFile) {
        m_csvPath = *csvFile;
        m_csv.open(*csvFile, std::ios::binary | std::ios::trunc);
        m_csv << CsvHeader();
        // Flushing the header at once makes an unwritable path fail here, before the tap is set.
        if (!m_csv.flush()) {
            throw std::runtime_error("cannot write the timeline to " + *csvFile);
        }
        m_feed = std::make_unique<TimelineFeed>();
        m_builder = std::make_unique<TimelineBuilder>(
            std::chrono::milliseconds(10), [this](TimelineRow&& row) { writeRow(std::move(row)); });
    }
    // Comes last, since tap calls may start at once and read m_feed.
    m_port.SetLineTap(this);
}

// The port must outlive this object, which takes itself off it here.
TermTimeline::~TermTimeline() {
    m_port.SetLineTap(nullptr);
}

void TermTimeline::Received(std::string_view bytes, Clock::time_point at) noexcept {
    if (m_feed) {
        m_feed->Received(bytes, at);
    }
}

ILineTap::Clock::time_point TermTimeline::BeginWrite() noexcept {
    // The start time is also the key by which EndWrite finds this write again.
    const Clock::time_point began = m_feed ? m_feed->BeginWrite() : Clock::now();
    if (m_showSent) {
        try {
            const std::lock_guard lock(m_shownMutex);
            m_writing.insert(began);
        } catch (...) {
            // Without memory this write is not waited for; its piece may come after an answer.
        }
    }
    return began;
}

void TermTimeline::EndWrite(Clock::time_point began, std::string_view sent) noexcept {
    if (m_feed) {
        m_feed->EndWrite(began, sent);
    }
    if (!m_showSent) {
        return;
    }
    {
        const std::lock_guard lock(m_shownMutex);
        if (const auto at = m_writing.find(began); at != m_writing.end()) {
            // Erases by iterator: erasing by value would also remove another write begun at the
            // same instant.
            m_writing.erase(at);
        }
        if (!sent.empty()) {
            try {
                m_toShow.push_back(LinePiece{LineDirection::Sent, began, std::string(sent)});
            } catch (...) {
                // Without memory the output goes without this piece; the line is not held up.
            }
        }
    }
    m_writeEnded.notify_all();
}

void TermTimeline::AwaitWritesBegun() {
    if (!m_showSent) {
        return;
    }
    // Bounded: a write held back by flow control must not stop the received text for long.
    constexpr std::chrono::milliseconds kLongestWait{200};
    const Clock::time_point now = Clock::now();
    std::unique_lock lock(m_shownMutex);
    // The set is sorted, so its first entry is the oldest write. With now at 100 ms and writes
    // begun at 90 and 105, the wait ends once the first is erased, as 105 is later than now.
    m_writeEnded.wait_for(lock, kLongestWait,
                          [&] { return m_writing.empty() || *m_writing.begin() > now; });
}

void TermTimeline::Poll() {
    std::deque<LinePiece> shown;
    if (m_showSent) {
        const std::lock_guard lock(m_shownMutex);
        // Swapped out under the lock, so that slow output below does not hold up EndWrite.
        shown.swap(m_toShow);
    }
    for (const LinePiece& piece : shown) {
        std::string text = WriteByteNotation(piece.bytes);
        std::string plain;
        std::string terminal;
        if (m_times) {
            // Each piece on a line of its own, marked with its direction.
            const std::string start = (m_formatter.AtLineStart() ? "" : "\n") +
                                      m_timeText(m_clock.Wall(piece.at)) + " >> ";
            plain = start + text + "\n";
            terminal = m_colour ? start + std::string(kSentColour) + text +
                                      std::string(kColourReset) + "\n"
                                : plain;
            m_formatter.StartLine();
        } else {
            plain = text;
            terminal =
                m_colour ? std::string(kSentColour) + text + std::string(kColourReset) : plain;
        }
        m_write(plain, terminal);
    }
    if (!m_feed) {
        return;
    }
    const Clock::time_point now = Clock::now();
    m_feed->Take(m_pieces, now);
    for (const LinePiece& piece : m_pieces) {
        m_builder->Add(piece);
    }
    m_pieces.clear();
    // Comes after the new pieces are added, so that a row is judged idle only with them counted.
    m_builder->EndIdleRow(now);
    // Half the interval, 500 ms, leaves room for the time between two polls: at 50 ms apart, a
    // waiting row is flushed after about 550 ms, within the promised 1000.
    if (m_unflushed && now - m_lastFlush >= kFlushInterval / 2) {
        flush();
    }
}

std::chrono::milliseconds TermTimeline::Interval() const {
    return kPollInterval;
}

void TermTimeline::Finish() {
    if (!m_feed) {
        return;
    }
    m_port.SetLineTap(nullptr);
    Poll();
    // Poll took pieces only up to its own time; this takes the rest before the open row is ended.
    m_feed->TakeAll(m_pieces);
    for (const LinePiece& piece : m_pieces) {
        m_builder->Add(piece);
    }
    m_pieces.clear();
    m_builder->EndRow();
    flush();
    m_csv.close();
    // Without a feed, a second Finish and later Polls leave the closed file alone.
    m_feed.reset();
}

void TermTimeline::writeRow(TimelineRow&& row) {
    m_csv << CsvLine(row, m_lastRowAt, m_clock);
    m_lastRowAt = row.at;
    m_unflushed = true;
}

void TermTimeline::flush() {
    m_lastFlush = Clock::now();
    m_unflushed = false;
    // Also catches a failed write in writeRow, since the stream keeps its error state.
    if (!m_csv.flush()) {
        throw std::runtime_error("cannot write the timeline to " + m_csvPath);
    }
}

}  // namespace vexto::term
