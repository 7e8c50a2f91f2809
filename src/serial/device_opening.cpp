#include "serial/device_opening.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/com_port_error.h"
#include "serial/net_socket.h"

namespace vexto {

// Shared by the main thread and the opening thread, which may outlive the DeviceOpening.
struct DeviceOpening::Job {
    NetWaker cancel;
    std::mutex mutex;
    IMainThreadPoster* poster = nullptr;  // guarded by mutex; none once cancelled
    std::atomic<bool> cancelled{false};
    // Written by the opening thread before it posts, read on the main thread after.
    std::unique_ptr<SerialDevice> device;
    std::exception_ptr failure;
    Finished finished;  // main thread only
};

DeviceOpening::DeviceOpening(PortSettings settings, IMainThreadPoster& poster, Finished finished)
    : m_settings(std::move(settings)), m_job(std::make_shared<Job>()) {
    m_job->poster = &poster;
    m_job->finished = std::move(finished);
    // Detached: a look-up of a name cannot be cut short, and closing the window must not wait
    // for it. The thread holds the job, not this, and a copy of the settings: the connection's
    // own may change on the main thread meanwhile.
    std::thread([job = m_job, settings = m_settings] {
        const std::string& port = settings.Port;
        std::unique_ptr<SerialDevice> device;
        std::exception_ptr failure;
        try {
            device = OpenPortDevice(port, &job->cancel, &settings);
        } catch (EComPort& error) {
            error.SetPort(port);
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(job->mutex);
        if (job->poster == nullptr) {
            return;  // cancelled; the device closes here
        }
        job->device = std::move(device);
        job->failure = failure;
        job->poster->Post([job] {
            if (job->cancelled) {
                return;
            }
            job->cancelled = true;  // finished once
            auto finished = std::move(job->finished);
            finished(std::move(job->device), job->failure);
        });
    }).detach();
}

DeviceOpening::~DeviceOpening() {
    Cancel();
}

void DeviceOpening::Cancel() {
    {
        std::lock_guard lock(m_job->mutex);
        m_job->poster = nullptr;
    }
    m_job->cancelled = true;
    m_job->finished = nullptr;
    m_job->cancel.Signal();
}

}  // namespace vexto
