// The one way bytes to send are written, on the command line and in prepared sequences: text,
// a few escapes, and the PC signal presets by name and number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto {

/// Text that is not valid notation: what is wrong and where (0-based byte offset).
class ENotation : public std::runtime_error {
public:
    ENotation(std::size_t position, const std::string& what);
    std::size_t Position() const { return m_position; }
    /// What is wrong, without the position.
    const std::string& Message() const { return m_message; }

private:
    std::size_t m_position;
    std::string m_message;
};

/// Bytes to send, some of which may still need a number: a preset written with "*" takes the
/// number that the last wait for a pattern matched, in its low four bits.
struct ByteTemplate {
    std::string bytes;
    /// Offsets into `bytes` of presets whose number comes from the match.
    std::vector<std::size_t> matchedNumberAt;

    bool NeedsNumber() const { return !matchedNumberAt.empty(); }
    /// The bytes with `number` (0..15) put into every such preset. Throws std::logic_error
    /// when a number is needed and none is given.
    std::string Fill(std::optional<std::uint8_t> number) const;
};

/// Reads the notation:
///   - any other character stands for its own byte;
///   - \r \n \t \\ and \xNN (two hex digits) are escapes;
///   - <pc_rec>, <pc_send>, <pc_ack>, <pc_epar>, <pc_eack>, <pc_end> are the presets' bytes,
///     and <pc_rec:3> the same with 3 (0..15) in the low four bits, as the bit panel makes them;
///     <pc_ack:*> takes the number the last wait matched;
///   - a text that is nothing but one preset may leave out the brackets: "pc_rec:3" is 0xC3;
///   - a "<" that does not open "<pc_" is text.
/// Throws ENotation with the position of the first fault.
ByteTemplate ParseByteNotation(std::string_view text);

/// Text with the escapes alone (\r \n \t \\ \xNN), no presets: how patterns in received text
/// are written. Throws ENotation.
std::string ParseEscapedText(std::string_view text);

/// Writes bytes back so that a message can show them on one line: printable ASCII as itself
/// (backslash doubled), \r \n \t, and every other byte as \xNN.
std::string ShowBytes(std::string_view bytes);

/// Writes bytes in the notation ParseByteNotation reads back to the same bytes: printable ASCII
/// as itself, \r \n \t \\, the PC signal bytes as their presets with the number
/// ("<pc_rec:3>"), every other byte as \xNN.
std::string WriteByteNotation(std::string_view bytes);

}  // namespace vexto
