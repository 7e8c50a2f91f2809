#include "sequence/answer_watch.h"

#include <algorithm>
#include <utility>

namespace vexto {

void AnswerWatch::SetRules(std::vector<TextPattern> patterns, std::vector<bool> on) {
    m_rules.clear();
    m_text.clear();
    m_keep = 1;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::optional<std::size_t> longest = patterns[i].LongestMatch();
        m_keep = std::max(m_keep, longest.value_or(kKeptText));
        m_rules.push_back({std::move(patterns[i]), i < on.size() ? on[i] : true, 0});
    }
}

void AnswerWatch::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled) {
        m_tripped = false;
        m_recent.clear();
    }
    m_text.clear();
    for (Rule& rule : m_rules) {
        rule.searchFrom = 0;
    }
}

std::vector<AnswerFiring> AnswerWatch::Received(std::string_view decoded, Clock::time_point now) {
    std::vector<AnswerFiring> firings;
    if (!m_enabled || m_rules.empty()) {
        return firings;
    }
    m_text.append(decoded);
    std::vector<std::pair<std::size_t, AnswerFiring>> found;  // match start, firing
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        Rule& rule = m_rules[i];
        if (!rule.on) {
            rule.searchFrom = m_text.size();
            continue;
        }
        while (const std::optional<PatternMatch> match =
                   rule.pattern.FindIn(m_text, rule.searchFrom)) {
            found.push_back({match->start, {i, match->number}});
            // An empty match must still move on.
            rule.searchFrom = std::max(match->end, match->start + 1);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto second = std::chrono::seconds(1);
    for (auto& [start, firing] : found) {
        while (!m_recent.empty() && now - m_recent.front() >= second) {
            m_recent.erase(m_recent.begin());
        }
        if (m_recent.size() >= m_limit) {
            m_enabled = false;
            m_tripped = true;
            m_text.clear();
            for (Rule& rule : m_rules) {
                rule.searchFrom = 0;
            }
            return firings;
        }
        m_recent.push_back(now);
        firings.push_back(firing);
    }

    // Only the last bytes can still begin a match that the next text completes; a rule that
    // matched there already starts after its match. One byte more stays as context, so that
    // "^" does not take the cut for a line start.
    if (m_text.size() > m_keep + kKeptText) {
        const std::size_t drop = m_text.size() - m_keep - 1;
        m_text.erase(0, drop);
        for (Rule& rule : m_rules) {
            rule.searchFrom =
                std::max<std::size_t>(rule.searchFrom > drop ? rule.searchFrom - drop : 0, 1);
        }
    }
    return firings;
}

}  // namespace vexto
