#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/ascii_text.h"
#include "serial/platform_names.h"

namespace vexto {

// Enumerations in the order that gives each value its ordinal; the texts that
// name them (settings file, selectors) are in port_settings.cpp.

// clang-format off
enum TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TComEvent {
    evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full
};
enum TSyncMethod { smThreadSync, smWindowSync, smNone };
// clang-format on

/// A set of TComEvent values, one bit per ordinal.
class TComEvents {
public:
    constexpr TComEvents() = default;
    static constexpr TComEvents All() { return TComEvents((1u << (evRx80Full + 1)) - 1); }

    constexpr bool contains(TComEvent e) const { return (m_bits & bit(e)) != 0; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr TComEvents& insert(TComEvent e) {
        m_bits |= bit(e);
        return *this;
    }
    constexpr TComEvents& erase(TComEvent e) {
        m_bits &= ~bit(e);
        return *this;
    }
    constexpr std::uint32_t bits() const { return m_bits; }
    friend constexpr bool operator==(TComEvents, TComEvents) = default;

private:
    constexpr explicit TComEvents(std::uint32_t bits) : m_bits(bits) {}
    static constexpr std::uint32_t bit(TComEvent e) { return 1u << e; }
    std::uint32_t m_bits = 0;
};

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
    char ReplaceChar = 0;
    friend bool operator==(const TComParity&, const TComParity&) = default;
};

struct TComFlowControl {
    TRTSFlowControl ControlRTS = rtsDisable;
    TDTRFlowControl ControlDTR = dtrDisable;
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    friend bool operator==(const TComFlowControl&, const TComFlowControl&) = default;
};

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
    friend bool operator==(const TComBuffer&, const TComBuffer&) = default;
};

struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
    friend bool operator==(const TComTimeouts&, const TComTimeouts&) = default;
};

/// The line settings of the one port connection, with the values the program starts with.
struct PortSettings {
    std::string Port = StartPortName();
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TComParity Parity;
    TComFlowControl FlowControl;
    bool DiscardNull = false;
    char EventChar = 0;
    TComBuffer Buffer;
    TComTimeouts Timeouts;
    TComEvents Events = TComEvents::All();
    TSyncMethod SyncMethod = smThreadSync;
};

// Value to text: the text at the value's ordinal.
std::string_view ToText(TBaudRate value);
std::string_view ToText(TDataBits value);
std::string_view ToText(TStopBits value);
std::string_view ToText(TParityBits value);
std::string_view ToText(TFlowControl value);

// Text to value: ASCII letters compared without case, whole texts, no trimming;
// a text that names no value gives the type's fallback.
TBaudRate BaudRateFromText(std::string_view text);        // fallback br9600
TDataBits DataBitsFromText(std::string_view text);        // fallback dbEight
TStopBits StopBitsFromText(std::string_view text);        // fallback sbOneStopBit
TParityBits ParityBitsFromText(std::string_view text);    // fallback prNone
TFlowControl FlowControlFromText(std::string_view text);  // fallback fcCustom

/// All texts of a type in ordinal order, as the selectors list them.
template <typename Enum>
std::span<const std::string_view> AllTexts();
template <>
std::span<const std::string_view> AllTexts<TBaudRate>();
template <>
std::span<const std::string_view> AllTexts<TDataBits>();
template <>
std::span<const std::string_view> AllTexts<TStopBits>();
template <>
std::span<const std::string_view> AllTexts<TParityBits>();
template <>
std::span<const std::string_view> AllTexts<TFlowControl>();

/// Bits per second of a listed rate; 0 for brCustom, whose rate is CustomBaudRate.
int BaudRateValue(TBaudRate value);

/// The bit rate the settings select: the listed rate, or CustomBaudRate under brCustom.
int EffectiveBaudRate(const PortSettings& settings);

/// The flow-control summary of the four user-changeable flow fields.
TFlowControl GetFlowControl(const TComFlowControl& flow);

/// Sets the four flow fields from a summary; fcCustom leaves them as they are.
void SetFlowControl(TComFlowControl& flow, TFlowControl value);

}  // namespace vexto
