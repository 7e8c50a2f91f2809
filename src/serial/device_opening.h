#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "serial/main_thread_poster.h"
#include "serial/port_settings.h"
#include "serial/serial_device.h"

namespace vexto {

/// Opens a port's device on a thread of its own and sets its line settings there, so that a
/// connect to a server, its negotiation and the server's answers to the settings, which may
/// take seconds, hold no window up. The outcome comes back on the main thread through the
/// poster; cancelling ends the connect at once and makes sure nothing comes back. Created,
/// cancelled and destroyed on the main thread.
class DeviceOpening {
public:
    /// The open device, or the failure (an EComPort, with the port set) and no device.
    using Finished =
        std::function<void(std::unique_ptr<SerialDevice> device, std::exception_ptr failure)>;

    /// Starts opening the port `settings` name, with their line settings set on it (the
    /// thread works on a copy of its own); `finished` runs through `poster` unless Cancel comes
    /// first. Throws std::system_error when no thread or wake signal can be had.
    DeviceOpening(PortSettings settings, IMainThreadPoster& poster, Finished finished);
    /// Cancels.
    ~DeviceOpening();
    DeviceOpening(const DeviceOpening&) = delete;
    DeviceOpening& operator=(const DeviceOpening&) = delete;

    /// Ends the open: from now on `finished` is not called and nothing is posted. The thread
    /// stops waiting at once and ends by itself (a name's look-up still running ends first);
    /// nothing waits for it.
    void Cancel();
    const std::string& Port() const { return m_settings.Port; }
    /// The settings as the open took them, set on the device it brings.
    const PortSettings& Settings() const { return m_settings; }

private:
    struct Job;
    PortSettings m_settings;
    std::shared_ptr<Job> m_job;
};

}  // namespace vexto
