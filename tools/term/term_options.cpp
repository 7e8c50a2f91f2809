#include "term_options.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "files/ascii_text.h"

namespace vexto::term {
namespace {

// The value of a type named by one of its texts, compared as the settings file compares them;
// nothing for any other text (the settings file's fallback would hide a typing error here).
template <typename Enum>
std::optional<Enum> fromListed(std::string_view text) {
    // A text's position in AllTexts is taken as the enumerator's value, so the list and the enum
    // must keep the same order.
    const auto texts = AllTexts<Enum>();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (SameTextAscii(texts[i], text)) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

// Joins the accepted texts with ", " for error messages, so those follow the list when it changes.
template <typename Enum>
std::string listed() {
    std::string all;
    for (const std::string_view text : AllTexts<Enum>()) {
        all += all.empty() ? "" : ", ";
        all += text;
    }
    return all;
}

// from_chars stops at the first character that does not fit, so comparing `end` with the text's
// end is what refuses trailing text: "2.5" gives 2.5, while "5s" stops at the s and gives nothing.
// It also accepts "inf" and "nan", which the isfinite check turns away. Negative numbers give
// nothing either.
std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Listed rates are tried first, so a listed number keeps its own enumerator instead of becoming a
// custom rate. The text of brCustom itself does not count as listed and has to pass as a number
// like any other. A number that is not listed, say 12345, gives {brCustom, 12345}; zero, negative
// numbers, trailing text and values too large for an int give nothing.
std::optional<BaudChoice> ParseBaud(std::string_view text) {
    if (const auto listedRate = fromListed<TBaudRate>(text);
        listedRate && *listedRate != brCustom) {
        return BaudChoice{*listedRate, BaudRateValue(*listedRate)};
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return BaudChoice{brCustom, value};
}

namespace {

// One argument of the command line read as an option: its name, and its value from after "=" in
// the same argument or else from the next argument.
class OptionArgument {
public:
    OptionArgument(const std::vector<std::string>& args, std::size_t& index)
        : m_args(args), m_index(index), m_name(args[index]) {
        if (m_name.starts_with("--")) {
            if (const std::size_t eq = m_name.find('='); eq != std::string::npos) {
                m_attached = m_name.substr(eq + 1);
                m_name.resize(eq);
            }
        }
    }

    const std::string& name() const { return m_name; }
    /// The argument as given, "=" and value included.
    const std::string& whole() const { return m_args[m_index]; }
    std::string value() {
        if (m_attached) {
            return *std::exchange(m_attached, std::nullopt);
        }
        if (m_index + 1 >= m_args.size()) {
            throw UsageError("option " + m_name + " needs a value");
        }
        return m_args[++m_index];
    }
    /// A value given after "=" that the option did not take.
    bool valueLeftOver() const { return m_attached.has_value(); }

private:
    const std::vector<std::string>& m_args;
    std::size_t& m_index;
    std::string m_name;
    std::optional<std::string> m_attached;
};

// A value of one of the setting types, by one of its listed texts.
template <typename Enum>
Enum listedValue(const std::string& text, std::string_view what) {
    const std::optional<Enum> value = fromListed<Enum>(text);
    if (!value) {
        throw UsageError("bad " + std::string(what) + " '" + text + "' (" + listed<Enum>() + ")");
    }
    return *value;
}

// A value by its word on the command line; `words` lists the words for the error.
template <typename Value>
Value chosenValue(const std::string& text,
                  std::initializer_list<std::pair<std::string_view, Value>> choices,
                  std::string_view what, std::string_view words) {
    for (const auto& [word, value] : choices) {
        if (text == word) {
            return value;
        }
    }
    throw UsageError("bad " + std::string(what) + " '" + text + "' (" + std::string(words) + ")");
}

// The port and its line settings.
bool readPortOption(OptionArgument& option, TermOptions& options) {
    const std::string& arg = option.name();
    if (arg == "-p" || arg == "--port") {
        options.port = option.value();
        if (options.port->empty()) {
            throw UsageError("the port name is empty");
        }
    } else if (arg == "-b" || arg == "--baud") {
        const std::string text = option.value();
        const auto baud = ParseBaud(text);
        if (!baud) {
            throw UsageError("bad rate '" + text + "' (a listed rate such as 9600 or 115200, " +
                             "or another number of bits per second)");
        }
        options.baudRate = baud->rate;
        options.customBaudRate = baud->custom;
    } else if (arg == "--data-bits") {
        options.dataBits = listedValue<TDataBits>(option.value(), "data bits");
    } else if (arg == "--parity") {
        options.parity = listedValue<TParityBits>(option.value(), "parity");
    } else if (arg == "--stop-bits") {
        options.stopBits = listedValue<TStopBits>(option.value(), "stop bits");
    } else if (arg == "--flow") {
        const std::string text = option.value();
        options.flowControl = fromListed<TFlowControl>(text);
        if (!options.flowControl || *options.flowControl == fcCustom) {
            throw UsageError("bad flow control '" + text + "' (None, Hardware, Software)");
        }
    } else if (arg == "--settings") {
        options.settingsFile = option.value();
    } else if (arg == "--reopen") {
        options.reopen = true;
    } else {
        return false;
    }
    return true;
}

// What the received bytes become on stdout, and the files beside it.
bool readOutputOption(OptionArgument& option, TermOptions& options) {
    const std::string& arg = option.name();
    if (arg == "--raw") {
        options.mode = OutputMode::Raw;
    } else if (arg == "--hex") {
        options.mode = OutputMode::Hex;
    } else if (arg == "--times") {
        options.times = true;
    } else if (arg == "--color" || arg == "--colour") {
        options.colour = chosenValue<ColourChoice>(option.value(),
                                                   {{"auto", ColourChoice::Auto},
                                                    {"always", ColourChoice::Always},
                                                    {"never", ColourChoice::Never}},
                                                   "colour choice", "auto, always, never");
    } else if (arg == "--capture") {
        options.captureFile = option.value();
    } else if (arg == "--timeline") {
        options.timelineFile = option.value();
    } else if (arg == "--show-sent") {
        options.showSent = true;
    } else {
        return false;
    }
    return true;
}

// Where a --timeout goes: to the --expect before it, or to every --expect when none was given.
struct ExpectTimeouts {
    std::chrono::milliseconds timeout = kDefaultExpectTimeout;
    std::optional<std::size_t> lastExpect;
};

// Standard input's line ends and the steps, in order.
bool readSendingOption(OptionArgument& option, TermOptions& options, ExpectTimeouts& timeouts) {
    const std::string& arg = option.name();
    if (arg == "--eol") {
        options.lineEnding = chosenValue<LineEnding>(option.value(),
                                                     {{"none", LineEnding::None},
                                                      {"cr", LineEnding::CR},
                                                      {"lf", LineEnding::LF},
                                                      {"crlf", LineEnding::CRLF}},
                                                     "line ending", "none, cr, lf, crlf");
    } else if (arg == "--send") {
        options.steps.push_back({StepOption::Kind::Send, option.value(), {}});
    } else if (arg == "--send-file") {
        options.steps.push_back({StepOption::Kind::SendFile, option.value(), {}});
    } else if (arg == "--expect") {
        options.steps.push_back({StepOption::Kind::Expect, option.value(), timeouts.timeout});
        timeouts.lastExpect = options.steps.size() - 1;
    } else if (arg == "--wait") {
        const std::string text = option.value();
        const auto ms = parseNumber(text);
        if (!ms || *ms > 1e9) {
            throw UsageError("bad wait '" + text + "' (milliseconds)");
        }
        options.steps.push_back(
            {StepOption::Kind::Wait, {}, std::chrono::milliseconds(std::llround(*ms))});
    } else if (arg == "--timeout") {
        const std::string text = option.value();
        const auto seconds = parseNumber(text);
        if (!seconds || *seconds > 1e6) {
            throw UsageError("bad timeout '" + text + "' (seconds)");
        }
        const std::chrono::milliseconds given(std::llround(*seconds * 1000));
        if (timeouts.lastExpect) {
            options.steps[*timeouts.lastExpect].time = given;
        } else {
            timeouts.timeout = given;
        }
    } else if (arg == "--regex") {
        options.regex = true;
    } else {
        return false;
    }
    return true;
}

// The options that show something and end instead of opening a port.
bool readInfoOption(const std::string& arg, TermOptions& options) {
    if (arg == "-h" || arg == "--help") {
        options.help = true;
    } else if (arg == "-V" || arg == "--version") {
        options.version = true;
    } else if (arg == "--list") {
        options.list = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

TermOptions ParseTermOptions(const std::vector<std::string>& args) {
    TermOptions options;
    ExpectTimeouts timeouts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        OptionArgument option(args, i);
        const std::string& arg = option.name();
        if (readInfoOption(arg, options) || readPortOption(option, options) ||
            readOutputOption(option, options) || readSendingOption(option, options, timeouts)) {
            if (option.valueLeftOver()) {
                throw UsageError("option " + arg + " takes no value");
            }
        } else if (arg.size() > 1 && arg.front() == '-') {
            throw UsageError("unknown option '" + option.whole() + "'");
        } else if (!options.port) {
            options.port = arg;
        } else {
            throw UsageError("more than one port: '" + *options.port + "' and '" + arg + "'");
        }
    }
    return options;
}

std::string TermVersion() {
    return std::string("vexto-term ") + VEXTO_VERSION + "\n";
}

// The option names, accepted values and the default timeout of 10 seconds are written out by hand
// here, so a change in ParseTermOptions or kDefaultExpectTimeout needs the same change in this
// text.
std::string TermUsage(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    text += R"( [options] [PORT]

Shows what a serial device sends, with its signal codes decoded into tags as
the VextoEmu window shows them, sends standard input to it, and runs --send,
--wait and --expect steps in order. The port and its line settings come from
the window's settings file; the options below override them.

Port:
  PORT, -p, --port PORT  the port: a name such as ttyUSB0, or a path such as
                         /dev/serial/by-id/...
  -b, --baud RATE        bits per second: a listed rate (110 ... 256000) or
                         another number, as a custom rate
      --data-bits N      5, 6, 7 or 8
      --parity P         None, Odd, Even, Mark or Space
      --stop-bits S      1, 1.5 or 2
      --flow F           None, Hardware or Software
      --settings FILE    another settings file than the window's
      --reopen           when the device goes away, wait for it and open it
                         again (without it the program ends)
      --list             show the serial ports with the adapter behind each,
                         and end

Output (received bytes on stdout as they arrive):
      --raw              the bytes as the line delivered them, not decoded
      --hex              a hex dump
      --times            start each line (each dump line with --hex) with the
                         time it arrived, HH:MM:SS.mmm
      --color=WHEN       colour the tags: auto (on a terminal, unless NO_COLOR
                         is set), always or never
      --capture FILE     append what stdout shows, without colours (the raw
                         bytes with --raw), to FILE
      --show-sent        write the sent bytes into the output too, in the
                         notation of --send, in a colour of their own; with
                         --times each piece starts a line marked >> (sent)
                         or << (received)
      --timeline FILE    write both directions to FILE as CSV as they go:
                         time,delta_ms,direction,hex,text,answer_ms, with
                         the device's answer time to each PC signal

Sending (nothing is sent before the port is open and set up):
  Standard input is sent as it comes. A line end in it (LF or CR LF) becomes:
      --eol E            none (as the window's Send), cr, lf or crlf
  Steps, run in order; the program ends when the last one is done:
      --send TEXT        send bytes written as text with the escapes \r \n \t
                         \\ \xNN and the PC signal presets <pc_rec> <pc_send>
                         <pc_ack> <pc_epar> <pc_eack> <pc_end>, each with an
                         optional number 0..15 (<pc_rec:3> is 0xC3) or * for
                         the number the last --expect matched; a TEXT that
                         is one preset alone needs no brackets: pc_rec:3
      --send-file FILE   send a file's bytes (progress on a terminal's stderr)
      --wait MS          pause
      --expect PATTERN   wait until PATTERN turns up in the decoded text
                         received since the last match; literal text with the
                         escapes above, where a tag may have * for its number
                         (<AVR_REC:*>)
      --regex            every PATTERN is a regular expression in RE2's syntax
                         (the common ECMAScript forms), over bytes, where ^
                         and $ mark line starts and ends
      --timeout SECONDS  the timeout of the last --expect before it; before
                         any --expect, of every --expect (default 10)

  -h, --help             show this text
  -V, --version          show the version

SIGINT, SIGTERM and SIGHUP stop a send at once, write the capture out and end
the program.

Exit status: 0 when every step was done (without steps: at SIGINT, SIGTERM or
SIGHUP), 1 when an --expect timed out or the program was ended before its steps
were done, 2 on a port error, a device gone without --reopen, or a wrong command
line.
)";
    return text;
}

}  // namespace vexto::term
