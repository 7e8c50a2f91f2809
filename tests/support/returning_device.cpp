/*
 * Keeps one link path while the pseudo-terminal behind it changes: plugging in makes the new pair
 * first, then switches the link to its slave.
 */
#include "support/returning_device.h"

#include <system_error>

namespace vexto::test {

ReturningDevice::ReturningDevice(std::filesystem::path link) : m_link(std::move(link)) {
    plugIn();
}

ReturningDevice::~ReturningDevice() {
    std::error_code ignored;
    std::filesystem::remove(m_link, ignored);
}

void ReturningDevice::unplug() {
    m_pty.reset();
    std::filesystem::remove(m_link);
}

void ReturningDevice::plugIn() {
    m_pty = std::make_unique<PtyPair>();
    pointLinkAt(m_pty->slavePath());
}

void ReturningDevice::pointLinkAt(const std::filesystem::path& target) {
    const std::filesystem::path temporary = m_link.string() + ".new";
    std::filesystem::create_symlink(target, temporary);
    // Replaces an existing link in one step, so the path is not missing in between.
    std::filesystem::rename(temporary, m_link);
}

}  // namespace vexto::test
