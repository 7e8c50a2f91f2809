// What the line text's parts share: how each received byte shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vexto {

/// The text each byte value shows as (DecodeSignalByte) and its length, built once.
struct ShownTable {
    std::array<std::string, 256> text;
    std::array<std::uint8_t, 256> length{};
};
const ShownTable& shownTable();

}  // namespace vexto
