#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto {

/// An INI text held in memory: parse bytes, read and write single values by
/// section and key, and serialize it back. Every line that is not written to
/// comes back byte for byte, with its own line ending.
///
/// The syntax it reads:
/// - A line ends at LF, at CR LF, or at a lone CR. Files from Linux editors
///   (LF) and from Windows (CR LF) read alike; lines this class adds end in
///   CR LF. A last line without an ending is kept without one.
/// - Blanks are spaces and tabs.
/// - A line whose first non-blank character is ";" or "#" is a comment.
/// - A line whose first non-blank character is "[" and that holds a "]" later
///   is a section header; the name is the text between them, trimmed of
///   blanks. Text after the "]" is ignored. A "[" line without "]" is not a
///   header and is ignored like any other line that is not an entry.
/// - Any other line that holds "=" is an entry: the key is the text before
///   the first "=", the value the text after it, both trimmed of blanks.
///   Lines before the first header belong to no section and are never read.
/// - Section and key names match ignoring the case of ASCII letters only.
/// - Quotes are not special: a value written as "x" (with the quotes) reads
///   with its quotes, so that whatever was written reads back unchanged.
/// - A value reads as at most kMaxValueLength characters; the rest is cut.
/// - When a section name or a key appears more than once, the first one wins
///   for reading and for writing; later ones are kept but never touched.
///
/// Writing a key rewrites its entry line as "Key=value" (no blanks around
/// "="), keeping that line's ending. A key that is missing is added after the
/// last entry of its section (after the header when it has none); a section
/// that is missing is added at the end of the text. Names and values that
/// could not be read back as written are refused (see Write).
class IniDocument {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    IniDocument() = default;
    static IniDocument Parse(std::string_view bytes);

    /// The value of a key, or nothing when the section or the key is missing.
    /// A key present with an empty value reads as the empty text.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    /// Sets a key's value, adding the key and its section when missing.
    /// Throws std::invalid_argument, changing nothing, when the section name
    /// or the key holds CR or LF or blanks at either end, when the section
    /// name holds "]", when the key is empty, holds "=" or starts with ";",
    /// "#" or "[", or when the value holds CR or LF (which would split the
    /// entry and plant lines of the value's choosing in the file). A value's
    /// blanks at either end are written but trimmed when read.
    void Write(std::string_view section, std::string_view key, std::string_view value);

    std::string Serialize() const;

private:
    /// The line of the section's (first) header, or the line count when it is missing.
    std::size_t findHeader(std::string_view section) const;

    struct Line {
        std::string text;
        std::string ending;  // "", "\n", "\r\n" or "\r"
    };
    std::vector<Line> m_lines;
};

/// Reads a whole INI file. A missing file (or a missing folder on its path)
/// gives an empty document; any other failure to read throws std::system_error.
IniDocument ReadIniFile(const std::filesystem::path& file);

}  // namespace vexto
