#pragma once

// Windows only: how the device layer's watcher has been waiting.
#include <cstdint>

#include "serial/serial_device.h"

namespace vexto {

struct WatcherWaitCounts {
    bool sampling = false;           // WaitCommEvent cannot wait here: the line is sampled
    std::uint64_t waitsPending = 0;  // WaitCommEvent calls that went on waiting
    std::uint64_t driverEvents = 0;  // waits that WaitCommEvent ended with an event it saw
};

/// How the watcher of `device` (one that OpenSerialDevice gave) has been waiting so far.
WatcherWaitCounts WatcherWaits(const SerialDevice& device);

}  // namespace vexto
