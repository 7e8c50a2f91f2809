#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "serial/network_port.h"
#include "ports/port_return_watch.h"

class QAction;
class QWidget;

namespace vexto {

class PortOpening;
class TComPort;
class TComRadioGroup;
class WaitableNotifier;

/// Opens the port again by itself when the device that went away comes back
/// under the same path, with the connection's settings as they are. A port at
/// a server has no path to watch: it comes back when connecting succeeds again,
/// tried after 0.5 s, then after twice the time before, up to 5 s, each attempt through
/// `opening`, so that the window goes on meanwhile. Only a
/// departure the connection reports starts the waiting; pressing Open,
/// choosing another port, closing the window or switching the choice off
/// ends it, and so does a reopen that fails (after showing why).
class PortReopener : public QObject {
    Q_OBJECT

public:
    /// Reopens `port` for `window`, over which it shows its errors, a port at a server through
    /// `opening`; the choice is kept in section "Link" of `settingsFile`.
    PortReopener(TComPort& port, PortOpening& opening, QWidget& window,
                 std::filesystem::path settingsFile);
    ~PortReopener() override;

    /// Puts the checkable item that switches reopening into `lamp`'s context menu.
    void AddMenuItemTo(QWidget& lamp);
    /// Reads the choice from the settings file: on unless ReopenWhenBack is "0".
    void LoadChoice();
    bool Enabled() const { return m_enabled; }
    /// Switches reopening and stores the choice; switching it off ends a wait.
    /// Throws the store's EComPort(16); the choice holds for this run all the same.
    void SetEnabled(bool on);

    /// Remembers what the open port's path leads to, so that the node a
    /// departing device leaves behind for a moment is not taken for its return.
    void PortOpened();
    /// When `error` tells that the device went away and reopening is on,
    /// starts waiting for it and returns the text the error box shows instead.
    std::optional<QString> DeviceGone(const std::exception& error);
    /// Ends the wait, if any.
    void Stop();
    /// Ends the wait when the connection's Port no longer names the device waited for.
    void StopIfPortChanged();
    /// Ends the wait when a click on one of `group`'s items changes the Port.
    void StopOnPortChoice(TComRadioGroup& group);

    bool Waiting() const { return m_watch != nullptr || m_retry.isActive() || m_connecting; }

private:
    void deviceFolderChanged();
    void retryServer();

    TComPort& m_port;
    QPointer<PortOpening> m_opening;  // a sibling in the window, which may go first
    QWidget& m_window;
    std::filesystem::path m_settingsFile;
    bool m_enabled = true;
    QPointer<QAction> m_menuItem;
    std::optional<DeviceIdentity> m_opened;
    std::string m_waitedPort;
    std::unique_ptr<PortReturnWatch> m_watch;
    QPointer<WaitableNotifier> m_notifier;
    QTimer m_retry;             // the next attempt to connect to a server again
    bool m_connecting = false;  // an attempt runs in m_opening
    std::chrono::milliseconds m_retryDelay{kFirstServerRetry};
};

}  // namespace vexto
