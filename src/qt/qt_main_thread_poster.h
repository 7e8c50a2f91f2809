#pragma once

#include "serial/main_thread_poster.h"

namespace vexto {

/// Hands the connection's work to the Qt event loop of the main thread as a
/// queued call, so it also runs inside modal dialogs and message boxes.
class QtMainThreadPoster final : public IMainThreadPoster {
public:
    void Post(std::function<void()> work) override;
};

}  // namespace vexto
