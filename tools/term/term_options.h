// The command line of vexto-term.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_settings.h"

namespace vexto::term {

enum class OutputMode { Decoded, Raw, Hex };
enum class ColourChoice { Auto, Always, Never };
enum class LineEnding { None, CR, LF, CRLF };

/// One step as given on the command line, in order.
struct StepOption {
    enum class Kind { Send, SendFile, Wait, Expect };
    Kind kind;
    std::string text;                   // notation, file, or pattern
    std::chrono::milliseconds time{0};  // Wait: its length; Expect: its timeout
};

struct TermOptions {
    std::optional<std::string> port;
    std::optional<TBaudRate> baudRate;
    std::optional<int> customBaudRate;  // with brCustom
    std::optional<TDataBits> dataBits;
    std::optional<TParityBits> parity;
    std::optional<TStopBits> stopBits;
    std::optional<TFlowControl> flowControl;
    std::optional<std::string> settingsFile;  // else the window's

    OutputMode mode = OutputMode::Decoded;
    bool times = false;
    ColourChoice colour = ColourChoice::Auto;
    LineEnding lineEnding = LineEnding::None;

    std::vector<StepOption> steps;
    bool regex = false;

    std::optional<std::string> captureFile;
    std::optional<std::string> timelineFile;  // the conversation as CSV
    bool showSent = false;
    bool reopen = false;

    bool help = false;
    bool version = false;
    bool list = false;  // the ports and their adapters
};

/// The timeout of a wait for a pattern when no --timeout comes before it.
inline constexpr std::chrono::milliseconds kDefaultExpectTimeout{10'000};

/// A command line the program cannot follow; the text says why, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the command line (without the program name). Throws UsageError.
TermOptions ParseTermOptions(const std::vector<std::string>& args);

/// The rate a --baud text names: a listed rate, or any other positive number as a custom rate
/// (as the settings file's CustomBaudRate). Nothing for other text.
struct BaudChoice {
    TBaudRate rate;
    int custom;  // under brCustom
};
std::optional<BaudChoice> ParseBaud(std::string_view text);

std::string TermUsage(std::string_view program);
std::string TermVersion();

}  // namespace vexto::term
