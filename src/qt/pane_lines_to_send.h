// The send pane's lines as the pieces of one send, taken on the send queue's writer thread.
#pragma once

#include <memory>

#include "serial/send_queue.h"

namespace vexto {

class TextPane;

/// Every row of the pane as it is wrapped now, first to last, each a piece of its own without
/// its line's CR LF pair; empty rows are left out. The pane's text is taken as a snapshot of its
/// blocks, so this copies no text and walks no rows; the writer walks them as it sends.
std::unique_ptr<SendSource> LinesToSend(const TextPane& pane);

}  // namespace vexto
