#include "serial/drain_timing.h"

#include <algorithm>

namespace vexto {

namespace {

constexpr std::int64_t kMinUs = 1'000;
constexpr std::int64_t kMaxUs = 100'000;

}  // namespace

std::chrono::microseconds DrainPollInterval(std::size_t queued, std::int64_t bitsPerSecond,
                                            const WriteDeadline& deadline,
                                            std::chrono::steady_clock::time_point now) {
    // Bounded first, so that no queue size can overflow the product.
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(queued, 1u << 30));
    const std::int64_t lineUs = bytes * 10 * 1'000'000 / std::max<std::int64_t>(bitsPerSecond, 1);
    auto wait = std::chrono::microseconds(std::clamp(lineUs, kMinUs, kMaxUs));
    if (deadline) {
        wait =
            std::min(wait, std::max(std::chrono::microseconds(0),
                                    std::chrono::ceil<std::chrono::microseconds>(*deadline - now)));
    }
    return wait;
}

WriteDeadline WriteDeadlineFor(const TComTimeouts& timeouts, std::size_t bytes,
                               std::chrono::steady_clock::time_point start) {
    const std::int64_t totalMs =
        std::int64_t{timeouts.WriteTotalConstant} +
        std::int64_t{timeouts.WriteTotalMultiplier} * static_cast<std::int64_t>(bytes);
    if (totalMs <= 0) {
        return std::nullopt;
    }
    return start + std::chrono::milliseconds(totalMs);
}

}  // namespace vexto
