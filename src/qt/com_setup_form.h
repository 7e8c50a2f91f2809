#pragma once

#include <QDialog>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qt/com_selectors.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace vexto {

/// The modal setup dialog: six drop-down lists for port, baud rate, data bits,
/// stop bits, parity and flow control, applied together on OK.
class TComSetupFrm : public QDialog {
    Q_OBJECT
public:
    /// Builds the dialog with its lists bound to `port` and refreshed from it.
    /// Raises EComPort 23 when the port list cannot be read.
    /// The Port list offers the catalog's by-id links after the kernel names, shows each
    /// port's adapter as its tooltip, and takes a typed path as well.
    TComSetupFrm(TComPort& port, PortLister lister, QWidget* parent = nullptr,
                 PortCatalog catalog = {});

    /// Shows the dialog modally. On OK applies the six lists in order inside
    /// one update of the connection, stopping at the first that fails, and
    /// raises that error once the dialog is gone. Returns whether OK was chosen.
    static bool Execute(TComPort& port, PortLister lister = SystemPortLister(),
                        QWidget* parent = nullptr, PortCatalog catalog = {});

    /// The ports at servers the Port list offers after the machine's own, the most recent
    /// first: those the user opened in earlier runs and those typed in this one, since the port
    /// list shows only the machine's own ports.
    static std::vector<std::string>& RememberedNetworkPorts();
    /// Takes RememberedNetworkPorts from the settings file (section "NetworkPorts").
    static void LoadRememberedPorts(const std::filesystem::path& settingsFile);
    /// After `port` opened: when it is a port at a server, puts it first in
    /// RememberedNetworkPorts and in the settings file's list. Throws EComPort(16).
    static void NetworkPortOpened(const std::filesystem::path& settingsFile,
                                  const std::string& port);

    /// Called with the dialog once it is shown and its modal loop runs, so that
    /// tests can answer it. Empty in the program.
    static std::function<void(TComSetupFrm&)>& ShownHook();

    TComComboBox* Combo(int index) const { return m_combos.at(static_cast<std::size_t>(index)); }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// Applies the lists in order port, baud rate, data bits, stop bits,
    /// parity, flow control; the first error stops the rest and is raised.
    void applyAll();
    /// Makes the Port list typeable, with tooltips, and shows a current port the list lacks.
    void setUpPortBox(const PortCatalog& catalog);

    TComPort& m_port;
    std::array<TComComboBox*, 6> m_combos{};
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

}  // namespace vexto
