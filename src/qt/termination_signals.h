// The requests to end that come from outside the window: the signals a terminal, `kill` or a
// system shutdown send.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace vexto {

/// Turns SIGTERM, SIGINT and SIGHUP into a call of `onEnd` on the main thread, so the window
/// closes the way its close box closes it and nothing waiting for the disk is lost. A second
/// of these signals, once the first has been taken, ends the process at once: the close it
/// interrupts is hanging or too slow for whoever sent it.
///
/// One instance at a time; the signals go back to their former handling when it is destroyed.
class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onEnd, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    /// The close a request began was refused (the user kept the window): the next request
    /// is taken as a first one again.
    void Rearm();
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct Platform;
    void taken();

    std::function<void()> m_onEnd;
    std::unique_ptr<Platform> m_platform;
};

}  // namespace vexto
