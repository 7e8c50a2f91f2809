/*
 * Keeps text positions with their arrival times as a sorted, delta-coded list and finds the entry
 * that covers a position. Entries are stored through push: add appends one, while edit and thin
 * decode entries into a plain vector, drop the stored form and push the survivors back. push
 * encodes against m_last and m_lastGap, so after a cut these must again describe the stored end,
 * which truncate sees to. Lookups search the groups by their uncompressed starts, then decode just
 * the groups around the position.
 */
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

// Low seven bits go first, and a set high bit says another byte follows: 300 becomes 0xAC 0x02. A
// 64-bit value takes at most ten bytes.
void putNumber(std::uint64_t value, std::vector<std::uint8_t>& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Leaves `in` just past the number, so consecutive calls read consecutive numbers. There is no end
// check: the caller must know from the group's count that a number is there.
std::uint64_t getNumber(const std::uint8_t*& in) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *in++;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
}

// A gap shorter than the one before, or a clock set back, gives a negative number: the sign goes
// in the low bit.
std::uint64_t zigzag(std::int64_t v) {
    // The shift by 63 gives all ones for a negative number and zero otherwise, so 0, -1, 1, -2
    // become 0, 1, 2, 3 and small gaps of either sign stay short.
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

}  // namespace

void ArrivalIndex::add(std::size_t pos, TimePoint at) {
    const std::int64_t millis = toMillis(at);
    if (m_size > 0 && m_last.millis == millis) {
        // Nothing on screen would tell the two apart.
        return;
    }
    // The subtraction is unsigned, so `pos` must not lie before the last entry. The distance runs
    // from the last entry kept, not from the last chunk received, so a run of small chunks still
    // gets a new entry once it spans the spacing.
    if (m_size > 0 && pos - m_last.start < m_spacing) {
        return;
    }
    push(static_cast<std::uint64_t>(pos), millis);
    // `pos` stands in for the text length: at 38400 the limit is 100 entries, while below 24960
    // the free 64 apply. The spacing goes 16, 32, 64 and so on.
    if (m_size > std::max(kFreeEntries, pos / kTextBytesPerEntry)) {
        m_spacing = std::max<std::size_t>(2 * m_spacing, 16);
        thin();
    }
}

void ArrivalIndex::push(std::uint64_t start, std::int64_t millis) {
    if (m_groups.empty() || m_groups.back().count == kGroup) {
        // Grown by a quarter rather than doubled: the slack counts against the index's share.
        if (m_groups.size() == m_groups.capacity()) {
            m_groups.reserve(m_groups.size() + m_groups.size() / 4 + 4);
        }
        m_groups.push_back(Group{start, millis, static_cast<std::uint32_t>(m_bytes.size()), 1});
    } else {
        // Two numbers of up to ten bytes each follow; making room here keeps push_back from
        // growing the vector by its own policy.
        if (m_bytes.capacity() - m_bytes.size() < 20) {
            m_bytes.reserve(m_bytes.size() + m_bytes.size() / 4 + 256);
        }
        // For starts 1000, 1400, 1810 the gaps are 400 and 410, so the stored differences are 400
        // and 10. This must run before m_last is overwritten below.
        const Gap gap{static_cast<std::int64_t>(start - m_last.start), millis - m_last.millis};
        putNumber(zigzag(gap.start - m_lastGap.start), m_bytes);
        putNumber(zigzag(gap.millis - m_lastGap.millis), m_bytes);
        ++m_groups.back().count;
        m_lastGap = gap;
    }
    // decodeGroup begins each group with a zero gap, so the encoder has to do the same or the
    // group's second entry would decode wrongly.
    if (m_groups.back().count == 1) {
        m_lastGap = Gap{};
    }
    m_last = Entry{start, millis};
    ++m_size;
}

void ArrivalIndex::decodeGroup(std::size_t group, std::vector<Entry>& out) const {
    const Group& g = m_groups[group];
    Entry entry{g.start, g.millis};
    out.push_back(entry);
    const std::uint8_t* in = m_bytes.data() + g.offset;
    Gap gap;
    // Mirrors push: text difference first, then time difference. A group of one entry reads no
    // bytes.
    for (std::uint32_t i = 1; i < g.count; ++i) {
        gap.start += unzigzag(getNumber(in));
        gap.millis += unzigzag(getNumber(in));
        entry.start += static_cast<std::uint64_t>(gap.start);
        entry.millis += gap.millis;
        out.push_back(entry);
    }
}

std::vector<ArrivalIndex::Entry> ArrivalIndex::decode(std::size_t from) const {
    std::vector<Entry> out;
    for (std::size_t g = from; g < m_groups.size(); ++g) {
        decodeGroup(g, out);
    }
    return out;
}

void ArrivalIndex::truncate(std::size_t from) {
    if (from >= m_groups.size()) {
        return;
    }
    // A group's bytes begin at its offset and run to the next group's, so cutting here drops
    // exactly the groups being removed.
    m_bytes.resize(m_groups[from].offset);
    for (std::size_t g = from; g < m_groups.size(); ++g) {
        m_size -= m_groups[g].count;
    }
    m_groups.resize(from);
    // Restores what push encodes against, since the last remaining group may still have room. With
    // no group left, push starts a new one and does not read m_last.
    if (!m_groups.empty()) {
        std::vector<Entry> last;
        decodeGroup(m_groups.size() - 1, last);
        m_last = last.back();
        m_lastGap = Gap{};
        if (last.size() > 1) {
            const Entry& before = last.end()[-2];
            m_lastGap = Gap{static_cast<std::int64_t>(m_last.start - before.start),
                            m_last.millis - before.millis};
        }
    }
}

std::size_t ArrivalIndex::groupBefore(std::uint64_t pos) const {
    const auto it = std::lower_bound(m_groups.begin(), m_groups.end(), pos,
                                     [](const Group& g, std::uint64_t p) { return g.start < p; });
    return it == m_groups.begin() ? 0 : static_cast<std::size_t>(it - m_groups.begin()) - 1;
}

void ArrivalIndex::thin() {
    // Decoded in full first, because push rebuilds the same vectors. With a spacing of 16, starts
    // 0, 10, 20, 30, 40 leave 0, 20, 40.
    const std::vector<Entry> all = decode(0);
    m_groups.clear();
    m_bytes.clear();
    m_size = 0;
    for (const Entry& entry : all) {
        if (m_size == 0 || entry.start - m_last.start >= m_spacing) {
            push(entry.start, entry.millis);
        }
    }
}

void ArrivalIndex::edit(std::size_t pos, std::size_t removed, std::size_t inserted,
                        std::size_t sizeAfter) {
    if (m_size == 0) {
        return;
    }
    // Entries of the groups before this one start before `pos` and stay as they are.
    const std::size_t from = groupBefore(pos);
    std::vector<Entry> tail = decode(from);
    truncate(from);
    const std::size_t removedEnd = pos + removed;
    const auto count = static_cast<std::ptrdiff_t>(tail.size());
    // [first, past) will be the entries that began in the removed text. With nothing removed it is
    // empty, and an entry exactly at `pos` moves behind the inserted text.
    const auto first = std::lower_bound(tail.begin(), tail.end(), pos,
                                        [](const Entry& e, std::size_t p) { return e.start < p; }) -
                       tail.begin();
    auto past = first;
    while (past < count && tail[past].start < removedEnd) {
        ++past;
    }
    // Of the chunks that began inside the removed text, the last one keeps its time when some of
    // its text stays after it; the others are gone whole.
    std::ptrdiff_t keep = -1;
    const bool textStaysAfter = pos + inserted < sizeAfter;
    // An entry starting exactly at removedEnd already covers the text that stays, so nothing from
    // the removed range is needed.
    if (past > first && textStaysAfter && (past == count || tail[past].start > removedEnd)) {
        keep = past - 1;
    }
    const std::ptrdiff_t delta =
        static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
    for (auto i = past; i < count; ++i) {
        tail[i].start =
            static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(tail[i].start) + delta);
    }
    auto eraseFrom = first;
    if (keep >= 0) {
        // Replacing 50 bytes at 100 with 10 turns starts 0, 110, 130, 200 into 0, 110, 160: the
        // new 110 carries the time of the old 130, and 200 moves by -40.
        tail[first].start = static_cast<std::uint64_t>(pos + inserted);
        tail[first].millis = tail[keep].millis;
        ++eraseFrom;
    }
    tail.erase(tail.begin() + eraseFrom, tail.begin() + past);
    // A chunk left with no text of its own at the end.
    while (!tail.empty() && tail.back().start >= sizeAfter) {
        tail.pop_back();
    }
    for (const Entry& entry : tail) {
        push(entry.start, entry.millis);
    }
}

void ArrivalIndex::clear() {
    m_groups = {};
    m_bytes = {};
    m_size = 0;
    m_last = {};
    m_lastGap = {};
    m_spacing = 0;
}

std::optional<ArrivalIndex::Chunk> ArrivalIndex::chunkAt(std::size_t pos) const {
    const auto it = std::upper_bound(m_groups.begin(), m_groups.end(), pos,
                                     [](std::size_t p, const Group& g) { return p < g.start; });
    if (it == m_groups.begin()) {
        return std::nullopt;
    }
    const auto group = static_cast<std::size_t>(it - m_groups.begin()) - 1;
    std::vector<Entry> entries;
    // The group before is decoded too, so that a group's first entry can still report a previous
    // arrival.
    if (group > 0) {
        decodeGroup(group - 1, entries);
    }
    const std::size_t own = entries.size();
    decodeGroup(group, entries);
    std::size_t i = own;
    while (i + 1 < entries.size() && entries[i + 1].start <= pos) {
        ++i;
    }
    Chunk result{static_cast<std::size_t>(entries[i].start), fromMillis(entries[i].millis),
                 std::nullopt};
    if (i > 0) {
        result.previous = fromMillis(entries[i - 1].millis);
    }
    return result;
}

std::optional<ArrivalIndex::Chunk> ArrivalIndex::firstStartIn(std::size_t begin,
                                                              std::size_t end) const {
    if (m_size == 0) {
        return std::nullopt;
    }
    std::size_t group = groupBefore(begin);
    std::vector<Entry> entries;
    if (group > 0) {
        decodeGroup(group - 1, entries);
    }
    // The first entry at or past `begin` lies in this group or starts the next one.
    for (; group < m_groups.size(); ++group) {
        const std::size_t own = entries.size();
        decodeGroup(group, entries);
        for (std::size_t i = own; i < entries.size(); ++i) {
            if (entries[i].start < begin) {
                continue;
            }
            // Starts ascend, so no later entry can fall in the range either.
            if (entries[i].start >= end) {
                return std::nullopt;
            }
            Chunk result{static_cast<std::size_t>(entries[i].start), fromMillis(entries[i].millis),
                         std::nullopt};
            if (i > 0) {
                result.previous = fromMillis(entries[i - 1].millis);
            }
            return result;
        }
        // Keeps the last entry as the predecessor of the next group's first one.
        entries.erase(entries.begin(), entries.end() - 1);
    }
    return std::nullopt;
}

std::size_t ArrivalIndex::allocatedBytes() const {
    return m_groups.capacity() * sizeof(Group) + m_bytes.capacity();
}

}  // namespace vexto
