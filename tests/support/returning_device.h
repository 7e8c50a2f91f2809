#pragma once

#include <filesystem>
#include <memory>

#include "support/pty_pair.h"

namespace vexto::test {

/// A device behind a fixed link path that can be pulled out and plugged in
/// again, as a USB adapter behind its /dev/serial/by-id link: each plug-in is
/// a fresh pseudo-terminal, and the link is made under another name and
/// renamed into place, as udev makes its links.
class ReturningDevice {
public:
    /// Plugs the device in at `link`.
    explicit ReturningDevice(std::filesystem::path link);
    ~ReturningDevice();
    ReturningDevice(const ReturningDevice&) = delete;
    ReturningDevice& operator=(const ReturningDevice&) = delete;

    const std::filesystem::path& link() const { return m_link; }
    /// The pseudo-terminal of the current plug-in; only while plugged in.
    PtyPair& pty() { return *m_pty; }
    bool pluggedIn() const { return m_pty != nullptr; }

    /// Hangs the line up and removes the link.
    void unplug();
    /// A new pseudo-terminal under the same link.
    void plugIn();
    /// Makes the link again, pointing at `target` instead of a device.
    void pointLinkAt(const std::filesystem::path& target);

private:
    std::filesystem::path m_link;
    std::unique_ptr<PtyPair> m_pty;
};

}  // namespace vexto::test
