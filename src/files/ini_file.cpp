#include "files/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "files/ascii_text.h"
#include "files/file_access.h"

namespace vexto {
namespace {

constexpr std::string_view kNewLineEnding = "\r\n";
// Parse takes this mark off before splitting lines and Serialize puts it back, so no line's text
// holds it.
constexpr std::string_view kUtf16LeMark = "\xff\xfe";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the same bytes, so it lasts no longer than they do. Text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Write uses this to refuse text that Parse would later split into two lines.
bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Tells whether trim would shorten the text, which means it would not read back unchanged. Empty
// text has no blanks to lose.
bool hasOuterBlanks(std::string_view s) {
    return !s.empty() && (isBlank(s.front()) || isBlank(s.back()));
}

/// The section name of a header line, or nothing when the line is no header.
std::optional<std::string_view> headerName(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') {
        return std::nullopt;
    }
    // The first character is "[", so a match is at index 1 or later and close - 1 below cannot
    // wrap. For "[ab] x" close is 3 and the name is the 2 characters from index 1.
    const std::size_t close = t.rfind(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(t.substr(1, close - 1));
}

// Both members are views into the text of the line they came from and dangle once that text is
// changed or moved.
struct Entry {
    std::string_view key;
    std::string_view value;
};

/// The key and value of an entry line, or nothing for comments, headers and other lines.
std::optional<Entry> entryOf(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') {
        return std::nullopt;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    // "a = b=c" gives the key "a" and the value "b=c". "=x" is an entry too, with an empty key,
    // though Write refuses to make one.
    return Entry{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

/// Whether a value starts and ends with the same quote, the pair that reading strips.
bool isQuotedPair(std::string_view value) {
    // The size check keeps a single quote character from counting as both ends of a pair.
    return value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
}

// --- UTF-16LE ---------------------------------------------------------------

char32_t unitAt(std::string_view bytes, std::size_t at) {
    // The low byte comes first: the bytes 3D D8 give 0xD83D. The casts to unsigned char stop a
    // byte above 0x7F from being sign-extended over the other half. The caller must make sure that
    // at + 1 is inside the bytes.
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Picks the shortest form by range, with six bits in each byte after the first. U+00E9 becomes C3
// A9: 0xC0 | 3, then 0x80 | 0x29.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Holds one 16-bit unit, low byte first; a code point above 0xFFFF must be split into surrogates
// before it gets here.
void appendUnit(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

/// UTF-16LE bytes of even length as UTF-8. A lone surrogate reads as U+FFFD:
/// the text is only looked at, and the line's own bytes are what is written back.
std::string utf8FromUtf16Le(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unitAt(bytes, i);
        // The i + 3 test makes sure the second unit is there in full before it is read. The pair
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of 2 skips
        // the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unitAt(bytes, i + 2) >= 0xDC00 &&
            unitAt(bytes, i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(bytes, i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

/// UTF-8 text as UTF-16LE, or nothing when it is no valid UTF-8 (a stray or
/// cut sequence, an overlong form, a surrogate): such text would not read back.
std::optional<std::string> utf16LeFromUtf8(std::string_view text) {
    std::string out;
    // Enough for the worst case: one ASCII byte becomes two, while longer sequences take no more
    // bytes than they had.
    out.reserve(text.size() * 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        // Compared with what is left, so the loop below cannot read past the end of a cut
        // sequence.
        if (length > text.size() - i) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        if (c >= 0x10000) {
            // The reverse of the pairing in utf8FromUtf16Le: 0x1F600 less 0x10000 is 0xF600, whose
            // upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            appendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            appendUnit(out, c);
        }
        i += length;
    }
    return out;
}

// Widens one char to one unit, which is right for ASCII alone; Serialize uses it for line endings.
std::string utf16LeFromAscii(std::string_view text) {
    std::string out;
    for (const char c : text) {
        appendUnit(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Refuses a name or value that would not read back as written, or would split its line.
void checkWritable(std::string_view section, std::string_view key, std::string_view value) {
    if (hasLineBreak(section) || hasOuterBlanks(section) ||
        section.find(']') != std::string_view::npos) {
        throw std::invalid_argument("unusable INI section name");
    }
    if (key.empty() || hasLineBreak(key) || hasOuterBlanks(key) ||
        key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '#' ||
        key.front() == '[') {
        throw std::invalid_argument("unusable INI key");
    }
    if (hasLineBreak(value)) {
        throw std::invalid_argument("INI value holds a line break");
    }
}

std::string entryText(std::string_view key, std::string_view value) {
    std::string text;
    text.reserve(key.size() + 3 + value.size());
    text.append(key).append("=");
    // Reading strips one pair of quotes and the blanks outside it, so a value
    // that either would change gets a pair of its own.
    if (isQuotedPair(value) || hasOuterBlanks(value)) {
        const char quote = isQuotedPair(value) ? value.front() : '"';
        text.push_back(quote);
        text.append(value);
        text.push_back(quote);
    } else {
        text.append(value);
    }
    return text;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    if (bytes.starts_with(kUtf16LeMark)) {
        doc.m_utf16 = true;
        std::string_view body = bytes.substr(kUtf16LeMark.size());
        // Setting the odd byte aside leaves an even length, which the unitAt calls below rely on.
        if (body.size() % 2 != 0) {
            doc.m_oddByte = std::string(body.substr(body.size() - 1));
            body.remove_suffix(1);
        }
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t brk = pos;
            // Breaks are looked for unit by unit, because a single 0A or 0D byte may be half of
            // another character, as in U+010A.
            while (brk < body.size() && unitAt(body, brk) != '\r' && unitAt(body, brk) != '\n') {
                brk += 2;
            }
            std::string ending;
            if (brk < body.size()) {
                ending.push_back(static_cast<char>(unitAt(body, brk)));
                if (ending == "\r" && brk + 2 < body.size() && unitAt(body, brk + 2) == '\n') {
                    ending.push_back('\n');
                }
            }
            const std::string_view own = body.substr(pos, brk - pos);
            // The raw units are kept beside the decoded text because decoding loses lone
            // surrogates.
            doc.m_lines.push_back({utf8FromUtf16Le(own), ending, std::string(own)});
            // The ending is stored as one char per unit but took two bytes each in the input.
            // Without an ending, pos lands on the end of the body and the loop stops.
            pos = brk + 2 * ending.size();
        }
        return doc;
    }
    std::size_t pos = 0;
    // A text that ends in a line break gets no extra empty line after it, so only the last line
    // can have an empty ending.
    while (pos < bytes.size()) {
        const std::size_t brk = bytes.find_first_of("\r\n", pos);
        if (brk == std::string_view::npos) {
            doc.m_lines.push_back({std::string(bytes.substr(pos)), "", {}});
            break;
        }
        std::size_t endingSize = 1;
        if (bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n') {
            endingSize = 2;
        }
        doc.m_lines.push_back({std::string(bytes.substr(pos, brk - pos)),
                               std::string(bytes.substr(brk, endingSize)),
                               {}});
        pos = brk + endingSize;
    }
    return doc;
}

std::string IniDocument::Serialize() const {
    if (m_utf16) {
        std::string out(kUtf16LeMark);
        for (const Line& line : m_lines) {
            // The raw units are written, not the text, so a line whose utf16 was not updated along
            // with its text would come out with its old content.
            out += line.utf16;
            out += utf16LeFromAscii(line.ending);
        }
        out += m_oddByte;
        return out;
    }
    std::size_t size = 0;
    for (const Line& line : m_lines) {
        size += line.text.size() + line.ending.size();
    }
    std::string out;
    out.reserve(size);
    for (const Line& line : m_lines) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

// Takes time in proportion to the line count, decoding headers as it goes. The result is an index
// that inserting or erasing lines makes stale.
std::size_t IniDocument::findHeader(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = headerName(m_lines[i].text);
        if (name && SameTextAscii(*name, section)) {
            return i;
        }
    }
    return m_lines.size();
}

std::size_t IniDocument::Remove(std::string_view section,
                                const std::function<bool(std::string_view key)>& remove) {
    const std::size_t header = findHeader(section);
    if (header >= m_lines.size()) {
        return 0;
    }
    // The section stops at the next header, even one that repeats the same name.
    std::size_t end = header + 1;
    while (end < m_lines.size() && !headerName(m_lines[end].text)) {
        ++end;
    }
    const auto first = m_lines.begin() + static_cast<std::ptrdiff_t>(header + 1);
    const auto last = m_lines.begin() + static_cast<std::ptrdiff_t>(end);
    // The callback sees just the keys of entry lines, so comments and blank lines stay, in their
    // order. The key it gets is a view into the line and must not be kept after the call.
    const auto kept = std::remove_if(first, last, [&remove](const Line& line) {
        const auto entry = entryOf(line.text);
        return entry && remove(entry->key);
    });
    const auto removed = static_cast<std::size_t>(last - kept);
    m_lines.erase(kept, last);
    return removed;
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
    // For a missing section the start is one past the line count, so the loop does not run and the
    // result is nothing.
    for (std::size_t i = findHeader(section) + 1; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i].text)) {
            break;
        }
        const auto entry = entryOf(m_lines[i].text);
        if (entry && SameTextAscii(entry->key, key)) {
            std::string_view value = entry->value;
            if (isQuotedPair(value)) {
                value = value.substr(1, value.size() - 2);
            }
            // The limit applies after the quotes are gone, so they do not use it up. In UTF-16
            // mode, a two-byte character at bytes 2046 and 2047 makes the loop below step back
            // from 2047 to 2046, dropping it whole. An 8-bit text is cut at the limit itself, as
            // its encoding is not known.
            std::size_t length = std::min(value.size(), kMaxValueLength);
            // A cut through a character would leave text that is no UTF-8.
            while (m_utf16 && length < value.size() && length > 0 &&
                   (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) {
                --length;
            }
            return std::string(value.substr(0, length));
        }
    }
    return std::nullopt;
}

IniDocument::Line IniDocument::newLine(std::string text) const {
    Line line{std::move(text), std::string(kNewLineEnding), {}};
    if (m_utf16) {
        std::optional<std::string> utf16 = utf16LeFromUtf8(line.text);
        if (!utf16) {
            throw std::invalid_argument("INI text that UTF-16 cannot hold");
        }
        line.utf16 = std::move(*utf16);
    }
    return line;
}

void IniDocument::endLineBefore(std::size_t pos) {
    // A last line without an ending must get one before anything follows it.
    if (pos > 0 && m_lines[pos - 1].ending.empty()) {
        m_lines[pos - 1].ending = kNewLineEnding;
    }
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
    checkWritable(section, key, value);
    if (m_utf16 && !m_oddByte.empty()) {
        throw std::invalid_argument("UTF-16 INI text ends in half a unit");
    }
    std::string headerText;
    headerText.append("[").append(section).append("]");
    // Everything is made before anything changes, so a refusal changes nothing.
    Line entryLine = newLine(entryText(key, value));
    Line headerLine = newLine(std::move(headerText));

    const std::size_t header = findHeader(section);
    if (header == m_lines.size()) {
        endLineBefore(m_lines.size());
        m_lines.push_back(std::move(headerLine));
        m_lines.push_back(std::move(entryLine));
        return;
    }

    std::size_t insertAt = header + 1;
    for (std::size_t i = header + 1; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i].text)) {
            break;
        }
        const auto entry = entryOf(m_lines[i].text);
        if (!entry) {
            continue;
        }
        if (SameTextAscii(entry->key, key)) {
            m_lines[i].text = std::move(entryLine.text);
            m_lines[i].utf16 = std::move(entryLine.utf16);
            return;
        }
        insertAt = i + 1;
    }
    endLineBefore(insertAt);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entryLine));
}

IniDocument ReadIniFile(const std::filesystem::path& file) {
    try {
        return IniDocument::Parse(ReadRegularFile(file));
    } catch (const std::system_error& error) {
        // ENOTDIR means that a part of the path taken for a folder is something else. Other
        // errors, such as a refused permission, must not look like an empty file, or a caller that
        // saves afterwards could replace settings it never saw.
        if (error.code().value() == ENOENT || error.code().value() == ENOTDIR) {
            return IniDocument{};
        }
        throw;
    }
}

}  // namespace vexto
