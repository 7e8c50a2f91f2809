// A sequence written as text, one step after another, as the window's sequences are edited and
// stored.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "sequence/sequence_run.h"

namespace vexto {

/// How long a wait for a pattern lasts when its step gives no time.
inline constexpr std::chrono::milliseconds kStepListExpectTimeout{10'000};

/// Reads steps separated by ";" or line ends (a ";" to send is written \x3B):
///   send TEXT           the bytes of TEXT in the notation of ParseByteNotation
///   wait N              a pause of N ms ("wait 250ms" too)
///   expect PATTERN      a wait for PATTERN in the received text (TextPattern::Literal), for
///   expect Nms PATTERN  kStepListExpectTimeout or N ms
/// Blanks around a step and its word are left out; a step with no word is a send. Throws
/// ENotation with the position in `text` of the first fault; an empty list is a fault too.
std::vector<SequenceStep> ParseStepList(std::string_view text);

/// Throws ENotation when ParseStepList would; also when a send asks for a matched number
/// before any wait for a pattern, unless `numberGiven` (an answer's sequence gets the number
/// its rule matched).
void CheckStepList(std::string_view text, bool numberGiven);

}  // namespace vexto
