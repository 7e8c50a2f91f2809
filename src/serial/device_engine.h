#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "serial/port_settings.h"
#include "serial/serial_device.h"

namespace vexto {

/// How long a write waits before it looks at the driver's output queue again: about the time
/// the line needs for the `queued` bytes (10 bits each), at least 1 ms so that a fast line costs
/// no busy loop, at most 100 ms so that a slow one still notices its deadline, and never past
/// `deadline`.
std::chrono::microseconds DrainPollInterval(std::size_t queued, std::int64_t bitsPerSecond,
                                            const WriteDeadline& deadline,
                                            std::chrono::steady_clock::time_point now);

/// When a write of `bytes` begun at `start` must have left the driver's queue: the write totals
/// of `timeouts`; none when both come to 0 or less, which means no time limit.
WriteDeadline WriteDeadlineFor(const TComTimeouts& timeouts, std::size_t bytes,
                               std::chrono::steady_clock::time_point start);

}  // namespace vexto
