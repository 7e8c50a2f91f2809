// Searching a pane's text for a byte string, block by block.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "pane/text_pane_model.h"

namespace vexto {

/// Where `needle` first occurs starting in [from, end), if it does (the match may run past `end`).
/// An empty needle matches nowhere.
std::optional<std::size_t> FindForward(const TextPaneModel& model, std::string_view needle,
                                       std::size_t from, std::size_t end);

/// Where `needle` last occurs starting in [begin, before), if it does.
std::optional<std::size_t> FindBackward(const TextPaneModel& model, std::string_view needle,
                                        std::size_t begin, std::size_t before);

/// The next match at or after `from`, else the first one from the start: search that wraps
/// around the end. `from` may be anywhere up to the text's size.
std::optional<std::size_t> FindNextWrapping(const TextPaneModel& model, std::string_view needle,
                                            std::size_t from);

/// The last match starting before `before`, else the last one in the text.
std::optional<std::size_t> FindPreviousWrapping(const TextPaneModel& model, std::string_view needle,
                                                std::size_t before);

}  // namespace vexto
