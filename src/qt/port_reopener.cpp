/*
 * Waits for a departed device and opens its port again, in one of two ways that DeviceGone chooses
 * between. A local path gets a PortReturnWatch, whose handle wakes deviceFolderChanged through a
 * notifier. A port at a server gets a timer, which calls retryServer to connect through
 * PortOpening. Both keep the port's name in m_waitedPort and give up once the connection's Port
 * differs from it or is open again. Stop clears every kind of wait and is called before a new one
 * begins. PortOpened has to run while the port is open, since the watch compares against what it
 * stored.
 */
#include "qt/port_reopener.h"

#include <QAction>
#include <QButtonGroup>
#include <QWidget>
#include <algorithm>

#include "qt/com_selectors.h"
#include "qt/error_box.h"
#include "qt/port_opening.h"
#include "qt/waitable_notifier.h"
#include "serial/com_port.h"
#include "serial/platform_names.h"
#include "settings/settings_file.h"

namespace vexto {
namespace {

constexpr const char* kSection = "Link";
constexpr const char* kKey = "ReopenWhenBack";

}  // namespace

PortReopener::PortReopener(TComPort& port, PortOpening& opening, QWidget& window,
                           std::filesystem::path settingsFile)
    : QObject(&window),
      m_port(port),
      m_opening(&opening),
      m_window(window),
      m_settingsFile(std::move(settingsFile)) {
    // Single shot, because the next attempt is armed when the one before has ended, so two
    // attempts do not overlap.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PortReopener::retryServer);
}

PortReopener::~PortReopener() {
    // A connect still running holds a callback that captures this object; cancelling it here drops
    // that callback.
    Stop();
}

void PortReopener::AddMenuItemTo(QWidget& lamp) {
    m_menuItem = new QAction(QStringLiteral("Reopen when the device comes back"), &lamp);
    m_menuItem->setObjectName(QString::fromLatin1(kKey));
    m_menuItem->setCheckable(true);
    m_menuItem->setChecked(m_enabled);
    // Only a user's choice is stored, not the choice read from the file.
    connect(m_menuItem, &QAction::triggered, this,
            [this](bool checked) { RunGuarded(&m_window, [&] { SetEnabled(checked); }); });
    lamp.addAction(m_menuItem);
    lamp.setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PortReopener::LoadChoice() {
    // A missing key gives an empty optional, which differs from "0", so the choice is then on.
    m_enabled = ReadSettingValue(m_settingsFile, kSection, kKey) != "0";
    if (m_menuItem) {
        m_menuItem->setChecked(m_enabled);
    }
    if (!m_enabled) {
        Stop();
    }
}

void PortReopener::SetEnabled(bool on) {
    m_enabled = on;
    if (m_menuItem) {
        m_menuItem->setChecked(on);
    }
    if (!on) {
        Stop();
    }
    // Stored last: when this throws, the new choice and the end of the wait are already in effect.
    StoreSettingValues(m_settingsFile, kSection, {{kKey, on ? "1" : "0"}});
}

void PortReopener::PortOpened() {
    m_opened = IdentifyDevice(DevicePathForPort(m_port.Settings().Port));
}

std::optional<QString> PortReopener::DeviceGone(const std::exception& error) {
    const auto* gone = dynamic_cast<const EDeviceGone*>(&error);
    if (gone == nullptr || !m_enabled) {
        return std::nullopt;
    }
    Stop();
    const QString departure = QString::fromUtf8(error.what());
    if (LooksLikeNetworkPortName(gone->Port())) {
        m_waitedPort = gone->Port();
        m_retryDelay = kFirstServerRetry;
        m_retry.start(m_retryDelay);
        return departure + QStringLiteral(" It will be opened again when the device comes back.");
    }
    // Without a watch there is no wait: m_waitedPort stays as it was and the user is told why
    // nothing will happen.
    try {
        m_watch = std::make_unique<PortReturnWatch>(DevicePathForPort(gone->Port()), m_opened);
    } catch (const std::exception& watchError) {
        return departure + QStringLiteral(" It cannot be opened again by itself: ") +
               QString::fromUtf8(watchError.what());
    }
    m_waitedPort = gone->Port();
    m_notifier = new WaitableNotifier(m_watch->WaitHandle(), this);
    connect(m_notifier, &WaitableNotifier::activated, this, &PortReopener::deviceFolderChanged);
    // The device may be back already: nothing would wake the watch then.
    QMetaObject::invokeMethod(this, &PortReopener::deviceFolderChanged, Qt::QueuedConnection);
    return departure + QStringLiteral(" It will be opened again when the device comes back.");
}

void PortReopener::Stop() {
    m_retry.stop();
    if (m_connecting) {
        // Cleared before Cancel, which also discards the callback, so a cancelled attempt does not
        // arm the timer again.
        m_connecting = false;
        if (m_opening) {
            m_opening->Cancel();
        }
    }
    if (m_notifier) {
        // It may be the notifier whose signal is being handled right now.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // The notifier waits on the watch's handle, so it is disabled before the watch goes.
    m_watch.reset();
}

void PortReopener::StopIfPortChanged() {
    if (Waiting() && m_port.Settings().Port != m_waitedPort) {
        Stop();
    }
}

void PortReopener::StopOnPortChoice(TComRadioGroup& group) {
    // Connected after the group's own handler, so the choice has been applied
    // by the time this looks at the Port (a button's clicked signal would come
    // before it).
    if (auto* buttons = group.findChild<QButtonGroup*>()) {
        connect(buttons, &QButtonGroup::idClicked, this, &PortReopener::StopIfPortChanged);
    }
}

void PortReopener::deviceFolderChanged() {
    // The queued first call from DeviceGone can arrive after a Stop.
    if (!m_watch) {
        return;
    }
    StopIfPortChanged();
    if (!m_watch || m_port.Connected()) {
        Stop();
        return;
    }
    RunGuarded(&m_window, [this] {
        bool back = false;
        try {
            back = m_watch->Check();
        } catch (...) {
            Stop();
            throw;
        }
        if (back) {
            // A reopen that fails is told once; the wait is over either way.
            Stop();
            // Opened after Stop, so a failure here leaves no wait behind.
            m_port.Open();
        }
    });
}

}  // namespace vexto

namespace vexto {

void PortReopener::retryServer() {
    if (m_port.Settings().Port != m_waitedPort || m_port.Connected()) {
        Stop();
        return;
    }
    const auto attemptEnded = [this](std::exception_ptr failure) {
        // Cleared first, so the Stop below does not cancel the opening that is calling back.
        m_connecting = false;
        // A failure with the port open is a line setting refused after connecting; the server is
        // back, so the wait ends.
        if (!failure || m_port.Connected()) {
            Stop();
            return;
        }
        // The server is not back yet (or not yet serving the port): try again later, less often.
        m_retryDelay = std::min(m_retryDelay * 2, kLongestServerRetry);
        // Starting from 0.5 s with a limit of 5 s, the waits are 0.5, 1, 2, 4, 5 and again 5 s.
        m_retry.start(m_retryDelay);
    };
    if (!m_opening) {
        return;
    }
    try {
        m_connecting = true;
        m_opening->Start(attemptEnded);
    } catch (const std::exception&) {
        // An exception from Start counts as a failed attempt, so the waiting goes on.
        attemptEnded(std::current_exception());
    }
}

}  // namespace vexto
