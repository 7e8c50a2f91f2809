#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vexto {

/// Which file a device path led to: the entry named by the path itself (a
/// link, or the node) and the node at the end of its links. A device that
/// comes back gets new entries even when its name and number stay the same.
/// Some file systems give a new entry the inode number of one just removed,
/// so the time of each entry's last change is part of it too.
struct DeviceIdentity {
    std::uint64_t entryFileSystem = 0;
    std::uint64_t entryInode = 0;
    std::int64_t entryChangedNs = 0;
    std::uint64_t nodeFileSystem = 0;
    std::uint64_t nodeInode = 0;
    std::int64_t nodeChangedNs = 0;
    std::uint64_t nodeDevice = 0;

    bool operator==(const DeviceIdentity&) const = default;
};

/// What `path` leads to now, or nothing when it leads nowhere.
std::optional<DeviceIdentity> IdentifyDevice(const std::string& path);

/// Waits, without polling, for a device path to lead to a usable device
/// again after its device went away. It watches the folder of the path and
/// the folders of every link on the way (the nearest existing one where a
/// folder is gone too), and follows links that come back pointing elsewhere.
/// The caller waits on WaitHandle() and then asks Check().
class PortReturnWatch {
public:
    /// Starts watching. `departed` is what the path led to while the device
    /// was there: until the path is seen leading nowhere or elsewhere, that
    /// entry is what the departed device left behind, not its return.
    /// `sysfsRoot` tells character devices that may be terminals from others.
    /// Throws std::system_error when the system cannot watch folders.
    PortReturnWatch(std::string path, std::optional<DeviceIdentity> departed,
                    std::filesystem::path sysfsRoot = "/sys");
    ~PortReturnWatch();
    PortReturnWatch(const PortReturnWatch&) = delete;
    PortReturnWatch& operator=(const PortReturnWatch&) = delete;

    /// What the caller's event loop waits on: on Linux a descriptor that becomes readable when
    /// something changed in a watched folder, on Windows an event handle that becomes signalled
    /// when the list of serial ports changed.
    using Waitable = std::intptr_t;
    Waitable WaitHandle() const;

    /// Takes the changes waiting on WaitHandle(), follows the path again and
    /// tells whether it now leads to a character device that may be a
    /// terminal and that this process may read and write. Never blocks.
    bool Check();

    const std::string& Path() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vexto
