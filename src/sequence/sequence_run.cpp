/*
 * Steps through sends, pauses and pattern waits as a state machine that goes from step to step
 * only inside Advance. Received just appends text and the end of a send just fills m_pendingSend;
 * the next Advance searches the one and takes the other. m_index stays on a step that timed out or
 * was not sent, so a message can name it. Start must precede Advance, since pauses and timeouts
 * count from m_stepStarted.
 */
#include "sequence/sequence_run.h"

#include <algorithm>
#include <utility>

namespace vexto {

SequenceStep SequenceStep::Send(std::string_view notation, std::string written) {
    SequenceStep step;
    step.kind = Kind::Send;
    step.bytes = ParseByteNotation(notation);
    step.written = std::move(written);
    return step;
}

// The bytes bypass the notation, so a file holding "<pc_rec:3>" is sent as those ten characters,
// and the step never needs a matched number.
SequenceStep SequenceStep::SendBytes(std::string bytes, std::string written) {
    SequenceStep step;
    step.kind = Kind::Send;
    step.bytes.bytes = std::move(bytes);
    step.written = std::move(written);
    return step;
}

SequenceStep SequenceStep::Wait(std::chrono::milliseconds time, std::string written) {
    SequenceStep step;
    step.kind = Kind::Wait;
    step.time = time;
    step.written = std::move(written);
    return step;
}

SequenceStep SequenceStep::Expect(TextPattern pattern, std::chrono::milliseconds timeout,
                                  std::string written) {
    SequenceStep step;
    step.kind = Kind::Expect;
    step.time = timeout;
    step.written = std::move(written);
    step.pattern = std::move(pattern);
    return step;
}

ESequence::ESequence(std::size_t step, const std::string& what)
    : std::runtime_error("step " + std::to_string(step + 1) + ": " + what), m_step(step) {}

// Checks only that a wait for a pattern precedes each send with a "*"; whether its match yields a
// number shows up in Advance.
SequenceRun::SequenceRun(std::vector<SequenceStep> steps) : m_steps(std::move(steps)) {
    bool waitedForPattern = false;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const SequenceStep& step = m_steps[i];
        if (step.kind == SequenceStep::Kind::Expect) {
            waitedForPattern = true;
        } else if (step.kind == SequenceStep::Kind::Send && step.bytes.NeedsNumber() &&
                   !waitedForPattern) {
            throw ESequence(i, "a preset with * needs an earlier wait for a pattern");
        }
    }
}

SequenceRun::SequenceRun(std::vector<SequenceStep> steps, std::optional<std::uint8_t> matched)
    : m_steps(std::move(steps)), m_matchedNumber(matched) {}

// Leaves the received text and the matched number alone, so a number given to the constructor
// survives.
void SequenceRun::Start(Clock::time_point now) {
    m_pendingSend.reset();
    m_failure.clear();
    m_index = 0;
    m_stepStarted = now;
    m_state = m_steps.empty() ? State::Done : State::Running;
}

void SequenceRun::Received(std::string_view decoded) {
    m_unmatched.append(decoded);
    // Only a caller that never advances gets here: the text is trimmed after each search.
    if (m_unmatched.size() > kReceivedLimit) {
        keepLatest();
    }
}

void SequenceRun::keepLatest() {
    // Trimmed in large steps, so that the copying stays small next to the text taken in.
    if (m_unmatched.size() > 2 * kKeptText) {
        dropBefore(m_unmatched.size() - kKeptText);
    }
}

// `end` is an offset into m_unmatched, and m_searchFrom shifts with the bytes: with end 10 and
// m_searchFrom 12, nine bytes go and the search resumes at 3. The result is at least 1, because
// byte 0 is then context.
void SequenceRun::dropBefore(std::size_t end) {
    if (end == 0) {
        return;
    }
    // The last byte dropped stays as context: whether the text left starts a line.
    m_unmatched.erase(0, end - 1);
    m_searchFrom = std::max<std::size_t>(m_searchFrom > end - 1 ? m_searchFrom - (end - 1) : 0, 1);
    m_textFrom = 1;
}

void SequenceRun::next(Clock::time_point now) {
    ++m_index;
    m_stepStarted = now;
}

SequenceRun::State SequenceRun::Advance(Clock::time_point now, const BlockingSender& send) {
    // Three parameters fit only the queueing overload. The end is reported before the lambda
    // returns, so the loop there takes the result within the same call.
    return Advance(now, [&send, now](const SequenceStep& step, const std::string& bytes,
                                     const SendEnded& ended) {
        send(step, bytes);
        ended(SendResult{}, now);
    });
}

void SequenceRun::sendEnded(const SendResult& result, Clock::time_point at) {
    if (result.end == SendResult::End::Sent) {
        // The next step is timed from the end of the send, which may lie before this call of
        // Advance.
        next(at);
        return;
    }
    const std::string where =
        "step " + std::to_string(m_index + 1) + " (" + m_steps[m_index].written + ")";
    switch (result.end) {
        case SendResult::End::Sent:
            break;
        case SendResult::End::Failed:
            m_failure = where + " failed: " + result.error;
            break;
        case SendResult::End::Stopped:
            m_failure = where + " was stopped";
            break;
        case SendResult::End::Closed:
            m_failure = where + " was cut short: the port was closed";
            break;
        case SendResult::End::Dropped:
            m_failure = where + " was dropped: a send before it failed or was stopped";
            break;
    }
    m_state = State::NotSent;
}

SequenceRun::State SequenceRun::Advance(Clock::time_point now, const QueueingSender& send) {
    if (m_state != State::Running) {
        return m_state;
    }
    while (m_index < m_steps.size()) {
        if (m_pendingSend) {
            if (!m_pendingSend->result) {
                keepLatest();
                return m_state;
            }
            const std::shared_ptr<PendingSend> ended = std::exchange(m_pendingSend, nullptr);
            sendEnded(*ended->result, ended->at);
            if (m_state != State::Running) {
                keepLatest();
                return m_state;
            }
            continue;
        }
        const SequenceStep& step = m_steps[m_index];
        switch (step.kind) {
            case SequenceStep::Kind::Send: {
                std::string bytes;
                try {
                    bytes = step.bytes.Fill(m_matchedNumber);
                } catch (const std::logic_error&) {
                    throw ESequence(m_index, "the last match gave no number for the preset's *");
                }
                // Set up before the sender runs, because it may report the end at once, as the
                // blocking overload does.
                m_pendingSend = std::make_shared<PendingSend>();
                const std::weak_ptr<PendingSend> pending = m_pendingSend;
                try {
                    send(step, bytes, [pending](const SendResult& result, Clock::time_point at) {
                        if (const auto p = pending.lock(); p && !p->result) {
                            p->result = result;
                            p->at = at;
                        }
                    });
                } catch (...) {
                    // Otherwise the run would wait for an end that may never come; this way the
                    // next Advance tries the same step again.
                    m_pendingSend.reset();
                    throw;
                }
                break;
            }
            case SequenceStep::Kind::Wait:
                // A pause of 250 ms begun at 1000 holds at 1249 and ends at 1250. The next step
                // starts at `now`, so a late call delays what follows.
                if (now < m_stepStarted + step.time) {
                    keepLatest();
                    return m_state;
                }
                next(now);
                break;
            case SequenceStep::Kind::Expect: {
                // Searching comes before the timeout check, so an answer already received counts
                // even if Advance is called after the deadline.
                const auto match =
                    step.pattern->FindIn(m_unmatched, std::max(m_searchFrom, m_textFrom));
                if (!match) {
                    // With a longest match of 5 and 100 bytes held, the next search starts at 96.
                    // A regular expression gives no length, so its whole window is searched again.
                    if (const auto longest = step.pattern->LongestMatch()) {
                        // A later match may start in the last bytes seen, no earlier.
                        m_searchFrom =
                            m_unmatched.size() >= *longest ? m_unmatched.size() - *longest + 1 : 0;
                    }
                    if (now >= m_stepStarted + step.time) {
                        m_state = State::TimedOut;
                    }
                    keepLatest();
                    return m_state;
                }
                m_searchFrom = 0;
                dropBefore(match->end);
                // Overwritten by each match, also with nothing: a pattern that yields no number
                // discards the one an earlier wait found.
                m_matchedNumber = match->number;
                next(now);
                break;
            }
        }
    }
    m_state = State::Done;
    keepLatest();
    return m_state;
}

std::optional<SequenceRun::Clock::time_point> SequenceRun::Deadline() const {
    if (m_state != State::Running || m_index >= m_steps.size()) {
        return std::nullopt;
    }
    if (m_pendingSend) {
        // Only the send's end moves on; a send that has ended is taken at the next call.
        if (m_pendingSend->result) {
            return m_pendingSend->at;
        }
        return std::nullopt;
    }
    const SequenceStep& step = m_steps[m_index];
    // A send not yet handed over is due already, so its start time is returned.
    if (step.kind == SequenceStep::Kind::Send) {
        return m_stepStarted;
    }
    return m_stepStarted + step.time;
}

}  // namespace vexto
