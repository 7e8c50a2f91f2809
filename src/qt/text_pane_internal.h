// What the files of TextPane share; nothing outside the pane includes this.
#pragma once

#include <QString>
#include <chrono>

namespace vexto::text_pane_detail {

// Blank pixels between the pane's edge and its text, or its arrival margin.
inline constexpr int kMargin = 3;
// Carries the exact bytes alongside the Latin-1 text, so that copying between panes keeps 0x00
// and every other byte even where a clipboard owner would cut text at a zero.
inline constexpr char kBytesMimeType[] = "application/x-vextoemu-bytes";

/// "HH:MM:SS.mmm" of a received chunk's arrival, in local time.
QString arrivalText(std::chrono::system_clock::time_point at);

}  // namespace vexto::text_pane_detail
