#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexto {

/// The six signal kinds of the link. Each has a PC-to-device code (its preset)
/// and a device-to-PC code (recognised by the decoder).
enum class SignalKind { REC, SEND, ACK, EPAR, EACK, END };

inline constexpr std::array<SignalKind, 6> kSignalKinds{SignalKind::REC,  SignalKind::SEND,
                                                        SignalKind::ACK,  SignalKind::EPAR,
                                                        SignalKind::EACK, SignalKind::END};

/// Display text of one received byte: a tag such as "<AVR_REC:1>" or "<END3>"
/// for a signal code, else the byte itself as a one-character string.
std::string DecodeSignalByte(std::uint8_t byte);

/// Display text of a received chunk: DecodeSignalByte over every byte in order.
std::string DecodeSignalText(std::string_view chunk);

/// Appends the display text of `chunk` to `out`; the receive path uses this to
/// decode into a buffer it already holds.
void AppendDecodedSignalText(std::string_view chunk, std::string& out);
/// The same, for a caller that knows the display text's length already (it must be exact):
/// spares a pass over the chunk.
void AppendDecodedSignalText(std::string_view chunk, std::size_t decodedLength, std::string& out);

/// The PC-to-device byte of a kind, with the number nibble 0.
std::uint8_t PresetByte(SignalKind kind);

/// The device-to-PC byte of a kind, with the number nibble 0: what a device
/// answers to the kind's preset, and what the decoder tags as that kind.
std::uint8_t DeviceCodeByte(SignalKind kind);

}  // namespace vexto
