#include "files/ini_file.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "files/ascii_text.h"
#include "files/file_access.h"

namespace vexto {
namespace {

constexpr std::string_view kNewLineEnding = "\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool hasOuterBlanks(std::string_view s) {
    return !s.empty() && (isBlank(s.front()) || isBlank(s.back()));
}

/// The section name of a header line, or nothing when the line is no header.
std::optional<std::string_view> headerName(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(t.substr(1, close - 1));
}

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
    return Entry{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t brk = bytes.find_first_of("\r\n", pos);
        if (brk == std::string_view::npos) {
            doc.m_lines.push_back({std::string(bytes.substr(pos)), ""});
            break;
        }
        std::size_t endingSize = 1;
        if (bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n') {
            endingSize = 2;
        }
        doc.m_lines.push_back({std::string(bytes.substr(pos, brk - pos)),
                               std::string(bytes.substr(brk, endingSize))});
        pos = brk + endingSize;
    }
    return doc;
}

std::string IniDocument::Serialize() const {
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

std::size_t IniDocument::findHeader(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = headerName(m_lines[i].text);
        if (name && SameTextAscii(*name, section)) {
            return i;
        }
    }
    return m_lines.size();
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
    for (std::size_t i = findHeader(section) + 1; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i].text)) {
            break;
        }
        const auto entry = entryOf(m_lines[i].text);
        if (entry && SameTextAscii(entry->key, key)) {
            return std::string(entry->value.substr(0, kMaxValueLength));
        }
    }
    return std::nullopt;
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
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

    std::string entryText;
    entryText.reserve(key.size() + 1 + value.size());
    entryText.append(key).append("=").append(value);

    // A last line without an ending must get one before anything follows it.
    const auto endLineBefore = [this](std::size_t pos) {
        if (pos > 0 && m_lines[pos - 1].ending.empty()) {
            m_lines[pos - 1].ending = kNewLineEnding;
        }
    };

    const std::size_t header = findHeader(section);
    if (header == m_lines.size()) {
        endLineBefore(m_lines.size());
        std::string headerText;
        headerText.append("[").append(section).append("]");
        m_lines.push_back({std::move(headerText), std::string(kNewLineEnding)});
        m_lines.push_back({std::move(entryText), std::string(kNewLineEnding)});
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
            m_lines[i].text = std::move(entryText);
            return;
        }
        insertAt = i + 1;
    }
    endLineBefore(insertAt);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                   Line{std::move(entryText), std::string(kNewLineEnding)});
}

IniDocument ReadIniFile(const std::filesystem::path& file) {
    try {
        return IniDocument::Parse(ReadRegularFile(file));
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT || error.code().value() == ENOTDIR) {
            return IniDocument{};
        }
        throw;
    }
}

}  // namespace vexto
