#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "serial/main_thread_poster.h"
#include "serial/serial_device.h"

namespace vexto {

/// Opens a port's device on a thread of its own, so that a connect to a server and its
/// negotiation, which may take seconds, hold no window up. The outcome comes back on the main
/// thread through the poster; cancelling ends the connect at once and makes sure nothing comes
/// back. Created, cancelled and destroyed on the main thread.
class DeviceOpening {
public:
    /// The open device, or the failure (an EComPort, with the port set) and no device.
    using Finished =
        std::function<void(std::unique_ptr<SerialDevice> device, std::exception_ptr failure)>;

    /// Starts opening `port`; `finished` runs through `poster` unless Cancel comes first.
    /// Throws std::system_error when no thread or wake signal can be had.
    DeviceOpening(std::string port, IMainThreadPoster& poster, Finished finished);
    /// Cancels.
    ~DeviceOpening();
    DeviceOpening(const DeviceOpening&) = delete;
    DeviceOpening& operator=(const DeviceOpening&) = delete;

    /// Ends the open: from now on `finished` is not called and nothing is posted. The thread
    /// stops waiting at once and ends by itself (a name's look-up still running ends first);
    /// nothing waits for it.
    void Cancel();
    const std::string& Port() const { return m_port; }

private:
    struct Job;
    std::string m_port;
    std::shared_ptr<Job> m_job;
};

}  // namespace vexto
