// Waits for a device path with inotify: the kernel wakes the descriptor when
// an entry is created, renamed into place, removed or changes its owner or
// mode in a watched folder.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "files/linux/unique_fd.h"
#include "ports/port_return_watch.h"
#include "serial/linux/terminal_device_linux.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;

// Creation and renaming into place bring a device or a link back (udev makes
// its links under a temporary name and renames them); a mode or owner change
// is udev giving the new node its permissions after the kernel made it.
// Removals are watched too, so that the entry a departed device left behind
// is seen going.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE |
                                        IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// More links in a row than the kernel follows (40) is a loop.
constexpr int kMaxLinks = 40;

// The path and every link target on the way from it, made absolute and
// without "." and ".." steps (as the kernel resolves a relative target
// against the link's folder).
std::vector<fs::path> linkChain(const std::string& path) {
    std::vector<fs::path> chain{fs::path(path).lexically_normal()};
    for (int i = 0; i < kMaxLinks; ++i) {
        const fs::path& entry = chain.back();
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry, ec);
        if (ec) {
            break;
        }
        chain.push_back(
            (target.is_absolute() ? target : entry.parent_path() / target).lexically_normal());
    }
    return chain;
}

fs::path folderOf(const fs::path& entry) {
    fs::path folder = entry.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::optional<DeviceIdentity> IdentifyDevice(const std::string& path) {
    struct stat entry {};
    struct stat node {};
    if (::lstat(path.c_str(), &entry) != 0 || ::stat(path.c_str(), &node) != 0) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return DeviceIdentity{entry.st_dev, entry.st_ino, nanoseconds(entry.st_ctim),
                          node.st_dev,  node.st_ino,  nanoseconds(node.st_ctim),
                          node.st_rdev};
}

struct PortReturnWatch::State {
    std::string path;
    std::optional<DeviceIdentity> departed;
    fs::path sysfsRoot;
    UniqueFd inotify;
    std::set<int> watches;

    // Watches the folder, or the nearest folder above it that exists: a
    // folder that is gone as well (udev removes /dev/serial/by-id with its
    // last link) comes back as an entry of its parent.
    int watchNearest(fs::path folder) {
        while (true) {
            const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents);
            if (wd >= 0) {
                return wd;
            }
            const int err = errno;
            const fs::path parent = folder.parent_path();
            if ((err != ENOENT && err != ENOTDIR) || parent == folder || parent.empty()) {
                throw std::system_error(err, std::generic_category(),
                                        "cannot watch " + folder.string());
            }
            folder = parent;
        }
    }

    // Follows the path's links as they are now and moves the watches to the
    // folders they pass through.
    void rearm() {
        std::set<int> wanted;
        for (const fs::path& entry : linkChain(path)) {
            wanted.insert(watchNearest(folderOf(entry)));
        }
        for (const int wd : watches) {
            if (!wanted.contains(wd)) {
                // Fails harmlessly for a folder that is gone (its watch ended with it).
                ::inotify_rm_watch(inotify.get(), wd);
            }
        }
        watches = std::move(wanted);
    }

    void drain() {
        alignas(inotify_event) char buffer[4096];
        while (::read(inotify.get(), buffer, sizeof buffer) > 0) {
        }
    }

    bool usable() const {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
            return false;
        }
        if (!MayBeTerminalDevice(sysfsRoot, major(st.st_rdev), minor(st.st_rdev))) {
            return false;
        }
        // The kernel makes a new node readable by root only; udev gives it
        // its group and mode a moment later, which is another change here.
        return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    }
};

PortReturnWatch::PortReturnWatch(std::string path, std::optional<DeviceIdentity> departed,
                                 std::filesystem::path sysfsRoot)
    : m_state(std::make_unique<State>()) {
    m_state->path = std::move(path);
    m_state->departed = departed;
    m_state->sysfsRoot = std::move(sysfsRoot);
    m_state->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_state->inotify.valid()) {
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    }
    m_state->rearm();
}

PortReturnWatch::~PortReturnWatch() = default;

PortReturnWatch::Waitable PortReturnWatch::WaitHandle() const {
    return m_state->inotify.get();
}

const std::string& PortReturnWatch::Path() const {
    return m_state->path;
}

bool PortReturnWatch::Check() {
    State& s = *m_state;
    // Changes after the drain wake the descriptor again, so none is missed
    // between here and the look at the path below.
    s.drain();
    s.rearm();
    const std::optional<DeviceIdentity> now = IdentifyDevice(s.path);
    if (s.departed) {
        if (now == s.departed) {
            return false;
        }
        s.departed.reset();
    }
    return now && s.usable();
}

}  // namespace vexto
