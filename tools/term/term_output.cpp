/*
 * Turns received bytes into a plain text and a terminal text, which differ only by colour codes,
 * and rewrites the line ends of input on its way to the device. The views that Format returns may
 * point into the formatter's own buffers, which a later call overwrites, so they must be used
 * before then. Line starts, the dump offset and a held CR carry over between calls, so the pieces
 * of a stream have to be passed in order.
 */
#include "term_output.h"

#include <optional>
#include <utility>

#include "signal/signal_codes.h"
#include "signal/signal_tags.h"

namespace vexto::term {

// The receive pane's tag colours (REC, SEND, ACK, EPAR, EACK, END) as 24-bit terminal colours.
const std::array<std::string_view, 6> kTagColourCodes{
    "\x1b[38;2;0;108;169m",  "\x1b[38;2;192;85;0m", "\x1b[38;2;0;118;86m",
    "\x1b[38;2;163;97;134m", "\x1b[38;2;115;80;0m", "\x1b[38;2;43;90;116m",
};

namespace {

struct ByteText {
    std::string text;
    std::optional<SignalKind> kind;
};

// Built once, on first use, so that formatting needs one lookup per byte. `kind` is set only for
// bytes whose text begins with a signal tag.
const std::array<ByteText, 256>& byteTexts() {
    static const std::array<ByteText, 256> table = [] {
        std::array<ByteText, 256> texts;
        for (int b = 0; b < 256; ++b) {
            texts[b].text = DecodeSignalByte(static_cast<std::uint8_t>(b));
            if (const auto tag = SignalTagAt(texts[b].text, 0)) {
                texts[b].kind = tag->kind;
            }
        }
        return texts;
    }();
    return table;
}

// The index picks from kTagColourCodes, so that array must keep the order of kSignalKinds. A kind
// not found there takes the first colour.
std::size_t kindIndex(SignalKind kind) {
    for (std::size_t i = 0; i < kSignalKinds.size(); ++i) {
        if (kSignalKinds[i] == kind) {
            return i;
        }
    }
    return 0;
}

}  // namespace

// Colour takes effect only in decoded mode, so raw and hex output never gain escape codes.
OutputFormatter::OutputFormatter(OutputMode mode, bool times, bool colour, TimeText timeText)
    : m_mode(mode),
      m_times(times),
      m_colour(colour && mode == OutputMode::Decoded),
      m_timeText(std::move(timeText)) {}

OutputFormatter::Formatted OutputFormatter::Format(std::string_view raw, std::string_view decoded,
                                                   std::chrono::system_clock::time_point arrived) {
    if (m_mode == OutputMode::Hex) {
        appendHex(raw, arrived);
        return {m_plain, m_plain};
    }
    const std::string_view plain = m_mode == OutputMode::Raw ? raw : decoded;
    // The common case passes the text through without a copy.
    if (!m_times && !m_colour) {
        return {plain, plain};
    }
    // The lines are rebuilt from `raw`, as stamps and colours are placed byte by byte; `decoded`
    // serves only the path without either.
    appendLines(raw, m_mode == OutputMode::Decoded, m_times ? m_timeText(arrived) + " " : "");
    return {m_plain, m_colour ? std::string_view(m_terminal) : std::string_view(m_plain)};
}

void OutputFormatter::appendLines(std::string_view raw, bool decode, const std::string& time) {
    m_plain.clear();
    m_terminal.clear();
    const auto& texts = byteTexts();
    for (const char c : raw) {
        // The stamp is written with a line's first byte, not after the previous line end. A piece
        // ending in '\n' thus leaves the stamp to the next piece, which brings its own arrival
        // time.
        if (m_atLineStart && !time.empty()) {
            m_plain += time;
            m_terminal += time;
        }
        const ByteText& entry = texts[static_cast<std::uint8_t>(c)];
        if (decode) {
            m_plain += entry.text;
            if (m_colour && entry.kind) {
                m_terminal += kTagColourCodes[kindIndex(*entry.kind)];
                m_terminal += entry.text;
                m_terminal += kColourReset;
            } else if (m_colour) {
                m_terminal += entry.text;
            }
        } else {
            m_plain.push_back(c);
        }
        m_atLineStart = c == '\n';
    }
}

void OutputFormatter::appendHex(std::string_view raw,
                                std::chrono::system_clock::time_point arrived) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_plain.clear();
    const std::string time = m_times ? m_timeText(arrived) + " " : "";
    // Each call starts a new dump line while the offset runs on: 20 bytes give lines of 16 and 4,
    // and the next call begins at 00000014.
    for (std::size_t at = 0; at < raw.size(); at += 16) {
        const std::string_view line = raw.substr(at, 16);
        m_plain += time;
        // Eight digits show the low 32 bits of the offset, highest digit first.
        for (int shift = 28; shift >= 0; shift -= 4) {
            m_plain.push_back(kHex[(m_offset >> shift) & 0xF]);
        }
        m_plain += " ";
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 8) {
                m_plain.push_back(' ');
            }
            if (i < line.size()) {
                const auto b = static_cast<std::uint8_t>(line[i]);
                m_plain.push_back(' ');
                m_plain.push_back(kHex[b >> 4]);
                m_plain.push_back(kHex[b & 0xF]);
            } else {
                // Fills the place of a missing byte, so the text column of a short line stays
                // aligned.
                m_plain += "   ";
            }
        }
        m_plain += "  |";
        for (const char c : line) {
            const auto b = static_cast<std::uint8_t>(c);
            m_plain.push_back(b >= 0x20 && b < 0x7F ? c : '.');
        }
        m_plain += "|\n";
        m_offset += line.size();
    }
}

// A CR is held back until the next byte shows whether it belongs to a CR LF, even when that byte
// comes in the next call. With LineEnding::CR, "a\r" then "\nb" gives "a" and "\rb"; with None the
// line end vanishes.
std::string LineEndingConverter::Convert(std::string_view input) {
    std::string_view ending;
    switch (m_ending) {
        case LineEnding::None:
            break;
        case LineEnding::CR:
            ending = "\r";
            break;
        case LineEnding::LF:
            ending = "\n";
            break;
        case LineEnding::CRLF:
            ending = "\r\n";
            break;
    }
    std::string out;
    out.reserve(input.size() + 1);
    for (const char c : input) {
        if (c == '\n') {
            out += ending;  // a CR held before it belongs to this line end
            m_heldCR = false;
            continue;
        }
        // No LF followed, so the held CR was data and goes out before this byte. Of two CRs before
        // an LF, the first is sent and the second joins the line end.
        if (m_heldCR) {
            out.push_back('\r');
            m_heldCR = false;
        }
        if (c == '\r') {
            m_heldCR = true;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Call at the end of input, or a final CR still held would be lost. A second call gives nothing.
std::string LineEndingConverter::Finish() {
    return std::exchange(m_heldCR, false) ? std::string("\r") : std::string();
}

}  // namespace vexto::term
