#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto {

/// An INI text held in memory: parse bytes, read and write single values by
/// section and key, and serialize it back. Every line that is not written to
/// comes back byte for byte, with its own line ending.
///
/// The syntax it reads, as the Windows profile functions read it:
/// - A text that starts with the UTF-16LE mark FF FE is UTF-16LE text: its
///   lines are read as Unicode text (as UTF-8; a lone surrogate reads as
///   U+FFFD) and lines it gains or rewrites are written in UTF-16LE, so the
///   text never holds two encodings. Any other text is read byte for byte in
///   any 8-bit encoding; a UTF-8 mark EF BB BF is no mark, just the first
///   bytes of the first line.
/// - A line ends at LF, at CR LF, or at a lone CR. Files from Linux editors
///   (LF) and from Windows (CR LF) read alike; lines this class adds end in
///   CR LF. A last line without an ending is kept without one.
/// - Blanks are spaces and tabs.
/// - A line whose first non-blank character is ";" or "#" is a comment.
/// - A line whose first non-blank character is "[" and that holds a "]" later
///   is a section header; the name is the text up to the line's last "]",
///   trimmed of blanks, so "[a]b]" names "a]b". Text after that "]" is
///   ignored. A "[" line without "]" is not a header and is ignored like any
///   other line that is not an entry.
/// - Any other line that holds "=" is an entry: the key is the text before
///   the first "=", the value the text after it, both trimmed of blanks.
///   Lines before the first header belong to no section and are never read.
/// - Section and key names match ignoring the case of ASCII letters only.
/// - A value that starts and ends with the same quote, " or ', reads without
///   that one pair: Port="ttyS0" reads as ttyS0, Name=""x"" as "x". A lone
///   or unmatched quote is part of the value.
/// - A value reads as at most kMaxValueLength bytes (of UTF-8 in a UTF-16LE
///   text, never cutting a character); the rest is cut.
/// - When a section name or a key appears more than once, the first one wins
///   for reading and for writing; later ones are kept but never touched.
///
/// Writing a key rewrites its entry line as "Key=value" (no blanks around
/// "="), keeping that line's ending. A value that would not read back as it
/// is, one that starts and ends with the same quote or one with blanks at
/// either end, is written inside a pair of quotes: the same quote as its own
/// outer pair, else ". A key that is
/// missing is added after the last entry of its section (after the header
/// when it has none); a section that is missing is added at the end of the
/// text. Names and values that could not be read back as written are refused
/// (see Write).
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
    /// entry and plant lines of the value's choosing in the file). In a
    /// UTF-16LE text it also refuses a section name, key or value that is not
    /// valid UTF-8, and any write when the text ends in half a UTF-16 unit
    /// (where a line added after it would shift every byte that follows).
    /// Every other value reads back as written, up to kMaxValueLength.
    void Write(std::string_view section, std::string_view key, std::string_view value);

    /// Removes the entries of a section whose key `remove` picks, every one of them (also a
    /// key written twice); the other lines stay as they were. How many lines went.
    std::size_t Remove(std::string_view section,
                       const std::function<bool(std::string_view key)>& remove);

    std::string Serialize() const;

private:
    /// The line of the section's (first) header, or the line count when it is missing.
    std::size_t findHeader(std::string_view section) const;

    struct Line {
        std::string text;    // as UTF-8 in a UTF-16LE text
        std::string ending;  // "", "\n", "\r\n" or "\r"
        // In a UTF-16LE text, the line's bytes without the ending: what the
        // file held until the line is rewritten, so that it comes back even
        // where it was no valid UTF-16.
        std::string utf16;
    };
    // A line this class adds, with its UTF-16LE bytes in a UTF-16LE text; throws
    // std::invalid_argument when that text cannot hold it.
    Line newLine(std::string text) const;
    void endLineBefore(std::size_t pos);

    std::vector<Line> m_lines;
    bool m_utf16 = false;
    std::string m_oddByte;  // the last byte of a UTF-16LE text of odd length
};

/// Reads a whole INI file. A missing file (or a missing folder on its path)
/// gives an empty document; any other failure to read throws std::system_error.
IniDocument ReadIniFile(const std::filesystem::path& file);

}  // namespace vexto
