// Prepared exchanges with a device: send bytes, pause, wait for an answer in the decoded text.
// The same steps run on the command line and in the window's sequences and answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequence/byte_notation.h"
#include "sequence/text_pattern.h"
#include "serial/send_queue.h"

namespace vexto {

struct SequenceStep {
    enum class Kind { Send, Wait, Expect };

    Kind kind = Kind::Send;
    ByteTemplate bytes;                  // Send
    std::chrono::milliseconds time{0};   // Wait: its length; Expect: its timeout
    std::optional<TextPattern> pattern;  // Expect
    std::string written;                 // the step as the user wrote it, for messages

    // Each step is named in messages as `written`, in the words of the caller that took it in.

    /// Bytes in the notation of ParseByteNotation; throws ENotation.
    static SequenceStep Send(std::string_view notation, std::string written);
    /// Bytes as they stand (a file's content).
    static SequenceStep SendBytes(std::string bytes, std::string written);
    static SequenceStep Wait(std::chrono::milliseconds time, std::string written);
    static SequenceStep Expect(TextPattern pattern, std::chrono::milliseconds timeout,
                               std::string written);
};

/// A step that cannot run: a preset asks for a matched number that no earlier wait provides.
class ESequence : public std::runtime_error {
public:
    ESequence(std::size_t step, const std::string& what);
    std::size_t Step() const { return m_step; }

private:
    std::size_t m_step;
};

/// Runs steps in order against the decoded text as it arrives. Time is passed in, so the run
/// can be driven by a test's clock; sending goes through the caller. The step after a send
/// starts once the send's bytes have left the line, so a wait or a timeout is timed from the
/// line and not from a queue the bytes may still stand in.
///
/// A wait for a pattern looks at the text received since the previous match (or since the
/// start), so an answer that came during an earlier step is not missed. After each search that
/// text is cut to its last kKeptText bytes, which bounds what a match may span across calls to
/// Advance and what each search reads again (a regular expression is searched in that window;
/// a literal match is found however the text was split). The byte before a cut is kept as
/// context, so "^" still means the start of a line.
class SequenceRun {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { Running, Done, TimedOut, NotSent };
    /// Sends the bytes and returns once they have left the line.
    using BlockingSender = std::function<void(const SequenceStep& step, const std::string& bytes)>;
    /// Called once the bytes of a send step have left the line, or could not: with how the
    /// send ended and when. A call after the run has gone does nothing.
    using SendEnded = std::function<void(const SendResult& result, Clock::time_point at)>;
    /// Hands the bytes to a send queue and returns at once; the run stays at the step until
    /// `ended` is called (on the thread that advances the run), then the caller advances it.
    using QueueingSender =
        std::function<void(const SequenceStep& step, const std::string& bytes, SendEnded ended)>;

    static constexpr std::size_t kKeptText = 4096;
    /// Text held between two calls of Advance beyond which the oldest goes without a search.
    static constexpr std::size_t kReceivedLimit = std::size_t{4} << 20;

    /// Throws ESequence when a send asks for a matched number before any wait for a pattern.
    explicit SequenceRun(std::vector<SequenceStep> steps);
    /// A run whose sends may use `matched` before any wait: an answer's sequence, with the
    /// number its rule matched.
    SequenceRun(std::vector<SequenceStep> steps, std::optional<std::uint8_t> matched);

    /// The first step starts now.
    void Start(Clock::time_point now);
    /// Decoded text as the receive pane shows it.
    void Received(std::string_view decoded);
    /// Runs every step that can run at `now`. A sender's exception passes to the caller, with
    /// the step not taken. Throws ESequence when a matched number is needed and the match gave
    /// none.
    State Advance(Clock::time_point now, const BlockingSender& send);
    /// As above, with each send handed to a queue. A send that does not go out whole ends the
    /// run as NotSent at its step.
    State Advance(Clock::time_point now, const QueueingSender& send);
    /// When Advance must be called next without new text; nothing when only text or the end
    /// of a send can move on.
    std::optional<Clock::time_point> Deadline() const;
    /// Why the run ended as NotSent: "step N (TEXT) ..." and what became of the send.
    const std::string& Failure() const { return m_failure; }

    State Current() const { return m_state; }
    std::size_t StepIndex() const { return m_index; }
    std::size_t StepCount() const { return m_steps.size(); }
    const SequenceStep& Step(std::size_t index) const { return m_steps.at(index); }
    /// The number the last matched pattern handed on.
    std::optional<std::uint8_t> MatchedNumber() const { return m_matchedNumber; }
    /// The received text not matched yet (its last kKeptText bytes at least).
    std::string_view UnmatchedText() const {
        return std::string_view(m_unmatched).substr(m_textFrom);
    }

private:
    // The end of the send the run waits for, once it came.
    struct PendingSend {
        std::optional<SendResult> result;
        Clock::time_point at;
    };

    void next(Clock::time_point now);
    void keepLatest();
    void dropBefore(std::size_t end);
    void sendEnded(const SendResult& result, Clock::time_point at);

    std::vector<SequenceStep> m_steps;
    std::size_t m_index = 0;
    State m_state = State::Running;
    Clock::time_point m_stepStarted{};
    std::string m_unmatched;
    std::size_t m_searchFrom = 0;
    std::size_t m_textFrom = 0;  // 1 when m_unmatched starts with the byte before the text
    std::optional<std::uint8_t> m_matchedNumber;
    // Held by the run while a send of its step is under way; the send's end call holds it
    // weakly, so a run that has gone (or moved) is never reached through it.
    std::shared_ptr<PendingSend> m_pendingSend;
    std::string m_failure;
};

}  // namespace vexto
