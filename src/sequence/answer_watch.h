// Rules that answer the device by themselves: when the received text holds a pattern, a
// sequence is sent. Qt-free, on a clock the caller passes in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequence/text_pattern.h"

namespace vexto {

/// One match of a rule: which rule, and the number its pattern's "*" stood for.
struct AnswerFiring {
    std::size_t rule = 0;
    std::optional<std::uint8_t> number;
};

/// Finds the rules' matches in the decoded text as it arrives, once per match and in the
/// order the matches arrived, however the text was split. A guard stops a loop (an echoing
/// device and a rule that matches its own answer): more than `limit` firings within one second
/// turns every rule off until SetEnabled(true).
class AnswerWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kDefaultLimit = 50;
    /// Text a regular expression's match may span across chunks.
    static constexpr std::size_t kKeptText = 4096;

    explicit AnswerWatch(std::size_t limit = kDefaultLimit) : m_limit(limit) {}

    /// Replaces the rules; a rule that is off is kept but never fires. Text seen so far is
    /// forgotten.
    void SetRules(std::vector<TextPattern> patterns, std::vector<bool> on);
    /// The one switch for all rules.
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }
    void SetLimit(std::size_t limit) { m_limit = limit; }
    std::size_t Limit() const { return m_limit; }

    /// The firings the text brings, in the order their matches start. When the guard trips,
    /// the firings up to the limit are returned, the watch turns itself off and Tripped() says
    /// so until the next SetEnabled(true).
    std::vector<AnswerFiring> Received(std::string_view decoded, Clock::time_point now);
    bool Tripped() const { return m_tripped; }

private:
    struct Rule {
        TextPattern pattern;
        bool on = true;
        std::size_t searchFrom = 0;  // in m_text
    };
    std::vector<Rule> m_rules;
    std::string m_text;
    std::size_t m_keep = 0;  // bytes a match may span
    bool m_enabled = true;
    bool m_tripped = false;
    std::size_t m_limit;
    std::vector<Clock::time_point> m_recent;  // firings within the last second, oldest first
};

}  // namespace vexto
