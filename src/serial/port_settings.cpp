/*
 * Converts port settings between enum values, their texts and the numbers or flags behind them.
 * The text tables are the shared base: a value's ordinal is its index, so ToText, the FromText
 * functions and AllTexts agree as long as each table keeps the order of its enum. Flow control has
 * a second form, a set of flags, which GetFlowControl sums up as one value and SetFlowControl
 * writes back.
 */
#include "serial/port_settings.h"

#include <array>

namespace vexto {
namespace {

constexpr std::array<std::string_view, 16> kBaudRateTexts{
    "Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
    "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
// Runs parallel to kBaudRateTexts: index 13 is "115200" there and 115200 here. A rate must be
// added to both at the same place; the 0 stands beside "Custom", which has no rate of its own.
constexpr std::array<int, 16> kBaudRateValues{0,     110,    300,    600,   1200,  2400,
                                              4800,  9600,   14400,  19200, 38400, 56000,
                                              57600, 115200, 128000, 256000};
constexpr std::array<std::string_view, 4> kDataBitsTexts{"5", "6", "7", "8"};
constexpr std::array<std::string_view, 3> kStopBitsTexts{"1", "1.5", "2"};
constexpr std::array<std::string_view, 5> kParityTexts{"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<std::string_view, 4> kFlowControlTexts{"Hardware", "Software", "None",
                                                            "Custom"};

// The index of the match becomes the enum value, so reordering a table changes what a text means.
// Text that matches no entry gives the fallback instead of an error.
template <typename Enum, std::size_t N>
Enum fromText(const std::array<std::string_view, N>& texts, std::string_view text, Enum fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (SameTextAscii(texts[i], text)) {
            return static_cast<Enum>(i);
        }
    }
    return fallback;
}

// An ordinal outside the table gives an empty view. The sign is tested first, because a negative
// number cast to std::size_t would turn into a huge one.
template <std::size_t N>
std::string_view textAt(const std::array<std::string_view, N>& texts, int ordinal) {
    return (ordinal >= 0 && static_cast<std::size_t>(ordinal) < N) ? texts[ordinal]
                                                                   : std::string_view{};
}

}  // namespace

std::string_view ToText(TBaudRate value) {
    return textAt(kBaudRateTexts, value);
}
std::string_view ToText(TDataBits value) {
    return textAt(kDataBitsTexts, value);
}
std::string_view ToText(TStopBits value) {
    return textAt(kStopBitsTexts, value);
}
std::string_view ToText(TParityBits value) {
    return textAt(kParityTexts, value);
}
std::string_view ToText(TFlowControl value) {
    return textAt(kFlowControlTexts, value);
}

TBaudRate BaudRateFromText(std::string_view text) {
    return fromText(kBaudRateTexts, text, br9600);
}
TDataBits DataBitsFromText(std::string_view text) {
    return fromText(kDataBitsTexts, text, dbEight);
}
TStopBits StopBitsFromText(std::string_view text) {
    return fromText(kStopBitsTexts, text, sbOneStopBit);
}
TParityBits ParityBitsFromText(std::string_view text) {
    return fromText(kParityTexts, text, prNone);
}
// Unknown text becomes fcCustom, which SetFlowControl takes as "leave the flags alone", so a
// misread setting handed on to it does not wipe them.
TFlowControl FlowControlFromText(std::string_view text) {
    return fromText(kFlowControlTexts, text, fcCustom);
}

// The span views a table that lives as long as the program, and an entry's position in it is the
// enum's ordinal.
template <>
std::span<const std::string_view> AllTexts<TBaudRate>() {
    return kBaudRateTexts;
}
template <>
std::span<const std::string_view> AllTexts<TDataBits>() {
    return kDataBitsTexts;
}
template <>
std::span<const std::string_view> AllTexts<TStopBits>() {
    return kStopBitsTexts;
}
template <>
std::span<const std::string_view> AllTexts<TParityBits>() {
    return kParityTexts;
}
template <>
std::span<const std::string_view> AllTexts<TFlowControl>() {
    return kFlowControlTexts;
}

int BaudRateValue(TBaudRate value) {
    // Compared as int: clang proves an enum below 16 and rejects the test otherwise.
    const int ordinal = static_cast<int>(value);
    return (ordinal >= 0 && ordinal < static_cast<int>(kBaudRateValues.size()))
               ? kBaudRateValues[static_cast<std::size_t>(ordinal)]
               : 0;
}

int EffectiveBaudRate(const PortSettings& settings) {
    return settings.BaudRate == brCustom ? settings.CustomBaudRate
                                         : BaudRateValue(settings.BaudRate);
}

// Only exact combinations get a name. RTS handshake with CTS flow is fcHardware, but with
// XonXoffIn set as well it is fcCustom, as is XON/XOFF in one direction only.
TFlowControl GetFlowControl(const TComFlowControl& flow) {
    const bool xonXoffAny = flow.XonXoffIn || flow.XonXoffOut;
    if (flow.ControlRTS == rtsHandshake && flow.OutCTSFlow && !xonXoffAny) {
        return fcHardware;
    }
    if (flow.ControlRTS == rtsDisable && !flow.OutCTSFlow && flow.XonXoffIn && flow.XonXoffOut) {
        return fcSoftware;
    }
    if (flow.ControlRTS != rtsDisable || flow.OutCTSFlow || xonXoffAny) {
        return fcCustom;
    }
    return fcNone;
}

void SetFlowControl(TComFlowControl& flow, TFlowControl value) {
    // Custom describes no particular flags, so there is nothing to write and the present ones
    // stay.
    if (value == fcCustom) {
        return;
    }
    // Cleared first so that nothing of the former mode is left: going from hardware to software
    // with OutCTSFlow still set would read back as fcCustom. For fcNone this clearing is the whole
    // job.
    flow.ControlRTS = rtsDisable;
    flow.OutCTSFlow = false;
    flow.XonXoffIn = false;
    flow.XonXoffOut = false;
    if (value == fcHardware) {
        flow.ControlRTS = rtsHandshake;
        flow.OutCTSFlow = true;
    } else if (value == fcSoftware) {
        flow.XonXoffIn = true;
        flow.XonXoffOut = true;
    }
}

}  // namespace vexto
