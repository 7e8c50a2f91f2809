#include "pane/arrival_index.h"

#include <algorithm>

namespace vexto {
namespace {

std::int64_t toMillis(ArrivalIndex::TimePoint at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

ArrivalIndex::TimePoint fromMillis(std::int64_t millis) {
    return ArrivalIndex::TimePoint(std::chrono::milliseconds(millis));
}

}  // namespace

void ArrivalIndex::add(std::size_t pos, TimePoint at) {
    const std::int64_t millis = toMillis(at);
    if (!m_starts.empty() && m_millis.back() == millis) {
        // Nothing on screen would tell the two apart.
        return;
    }
    if (!m_starts.empty() && pos - m_starts.back() < m_spacing) {
        return;
    }
    push(static_cast<std::uint64_t>(pos), millis);
    if (m_starts.size() > std::max(kFreeEntries, pos / kTextBytesPerEntry)) {
        m_spacing = std::max<std::size_t>(2 * m_spacing, 16);
        thin();
    }
}

void ArrivalIndex::push(std::uint64_t start, std::int64_t millis) {
    // Grown by a quarter rather than doubled: the slack counts against the index's share.
    if (m_starts.size() == m_starts.capacity()) {
        const std::size_t capacity = m_starts.size() + m_starts.size() / 4 + 16;
        m_starts.reserve(capacity);
        m_millis.reserve(capacity);
    }
    m_starts.push_back(start);
    m_millis.push_back(millis);
}

void ArrivalIndex::thin() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_starts.size(); ++i) {
        if (kept == 0 || m_starts[i] - m_starts[kept - 1] >= m_spacing) {
            m_starts[kept] = m_starts[i];
            m_millis[kept] = m_millis[i];
            ++kept;
        }
    }
    m_starts.resize(kept);
    m_millis.resize(kept);
}

void ArrivalIndex::edit(std::size_t pos, std::size_t removed, std::size_t inserted,
                        std::size_t sizeAfter) {
    const std::size_t removedEnd = pos + removed;
    const auto first = std::lower_bound(m_starts.begin(), m_starts.end(), pos) - m_starts.begin();
    auto past = first;
    const auto count = static_cast<std::ptrdiff_t>(m_starts.size());
    while (past < count && m_starts[past] < removedEnd) {
        ++past;
    }
    // Of the chunks that began inside the removed text, the last one keeps its time when some of
    // its text stays after it; the others are gone whole.
    std::ptrdiff_t keep = -1;
    const bool textStaysAfter = pos + inserted < sizeAfter;
    if (past > first && textStaysAfter && (past == count || m_starts[past] > removedEnd)) {
        keep = past - 1;
    }
    const std::ptrdiff_t delta =
        static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
    for (auto i = past; i < count; ++i) {
        m_starts[i] = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(m_starts[i]) + delta);
    }
    auto eraseFrom = first;
    if (keep >= 0) {
        m_starts[first] = static_cast<std::uint64_t>(pos + inserted);
        m_millis[first] = m_millis[keep];
        ++eraseFrom;
    }
    m_starts.erase(m_starts.begin() + eraseFrom, m_starts.begin() + past);
    m_millis.erase(m_millis.begin() + eraseFrom, m_millis.begin() + past);
    // A chunk left with no text of its own at the end.
    while (!m_starts.empty() && m_starts.back() >= sizeAfter) {
        m_starts.pop_back();
        m_millis.pop_back();
    }
}

void ArrivalIndex::clear() {
    m_starts = {};
    m_millis = {};
    m_spacing = 0;
}

ArrivalIndex::Chunk ArrivalIndex::chunk(std::size_t index) const {
    Chunk result{m_starts[index], fromMillis(m_millis[index]), std::nullopt};
    if (index > 0) {
        result.previous = fromMillis(m_millis[index - 1]);
    }
    return result;
}

std::optional<ArrivalIndex::Chunk> ArrivalIndex::chunkAt(std::size_t pos) const {
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    if (it == m_starts.begin()) {
        return std::nullopt;
    }
    return chunk(static_cast<std::size_t>(it - m_starts.begin()) - 1);
}

std::optional<ArrivalIndex::Chunk> ArrivalIndex::firstStartIn(std::size_t begin,
                                                              std::size_t end) const {
    const auto it = std::lower_bound(m_starts.begin(), m_starts.end(), begin);
    if (it == m_starts.end() || *it >= end) {
        return std::nullopt;
    }
    return chunk(static_cast<std::size_t>(it - m_starts.begin()));
}

std::size_t ArrivalIndex::allocatedBytes() const {
    return m_starts.capacity() * sizeof(std::uint64_t) + m_millis.capacity() * sizeof(std::int64_t);
}

}  // namespace vexto
