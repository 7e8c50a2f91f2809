#pragma once

#include <functional>

namespace vexto {

/// Runs work on the main thread. The watcher thread calls Post(); the
/// implementation must arrange for `work` to run on the main thread soon
/// (the Qt side posts a queued call; tests keep a queue they pump). Post must
/// be safe to call from any thread and must not run `work` itself.
class IMainThreadPoster {
public:
    virtual ~IMainThreadPoster() = default;
    virtual void Post(std::function<void()> work) = 0;
};

}  // namespace vexto
