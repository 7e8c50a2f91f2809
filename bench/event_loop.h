#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vexto::bench {

/// Runs a real event loop, as the program's does, until `done` or the timeout: the main
/// thread sleeps while there is nothing to do, where a polling loop would burn it.
inline bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    if (done()) {
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > end) {
            loop.quit();
        }
    });
    check.start(10);
    loop.exec();
    return done();
}

}  // namespace vexto::bench
