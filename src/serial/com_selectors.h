#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "serial/port_list.h"

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

namespace vexto {

class TComPort;

/// Which setting of the connection a selector shows and changes.
enum TComProperty { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

/// Told about an error raised while a user's choice was applied from inside a
/// Qt signal handler, where it must not propagate.
using ErrorReporter = std::function<void(const std::exception&)>;

/// What the two selectors share: the bound connection, the setting, the item
/// texts and the pending value that an apply sets on the connection.
class ComSelectorState {
public:
    explicit ComSelectorState(PortLister lister);

    TComPort* comPort = nullptr;
    TComProperty comProperty = cpNone;
    bool autoApply = false;
    ErrorReporter errorReporter;

    std::vector<std::string> items;

    /// Fills `items` for `comProperty`; the port list is read here, once.
    void buildItems();
    /// The index of the item naming the connection's current value (ASCII case
    /// ignored), or -1; a found item becomes the pending value.
    int refreshIndex();
    /// Makes the item at `index` the pending value.
    void take(int index);
    /// Sets the pending value on the connection. An empty pending port name
    /// (nothing was ever taken) leaves the port as it is.
    void apply() const;
    /// Applies and sends an error to `errorReporter`; true when the apply succeeded.
    bool applyReporting() const;

    const std::string& pendingPort() const { return m_pendingPort; }
    int pendingOrdinal() const { return m_pendingOrdinal; }

private:
    std::string currentText() const;

    PortLister m_lister;
    std::string m_pendingPort;
    int m_pendingOrdinal = 0;
};

/// A captioned group with one column of radio buttons that shows one setting of
/// the connection. A choice counts only when it differs from the item last taken.
class TComRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TComRadioGroup(QWidget* parent = nullptr, PortLister lister = SysfsPortLister());

    /// Binds the connection (or none) and refreshes. The connection must outlive the binding.
    void SetComPort(TComPort* port);
    TComPort* ComPort() const { return m_state.comPort; }
    /// Fills the items; then refreshes when bound, else selects the first item.
    /// For cpPort this reads the port list and raises its EComPort 23.
    void SetComProperty(TComProperty property);
    TComProperty ComProperty() const { return m_state.comProperty; }
    void SetAutoApply(bool on) { m_state.autoApply = on; }
    bool AutoApply() const { return m_state.autoApply; }
    void SetErrorReporter(ErrorReporter reporter) { m_state.errorReporter = std::move(reporter); }

    /// Selects the item naming the connection's current value, or nothing. Moving
    /// to another item counts as choosing it: with AutoApply it is applied, and
    /// an error of that apply is raised to the caller.
    void Refresh();
    /// Sets the pending value on the connection; raises its EComPort.
    void Apply();

    const std::vector<std::string>& Items() const { return m_state.items; }
    /// The checked item, or -1.
    int ItemIndex() const;
    /// The item last taken, or -1.
    int TakenIndex() const { return m_takenIndex; }
    QRadioButton* Button(int index) const;
    const ComSelectorState& State() const { return m_state; }

private:
    void rebuildButtons();
    void showIndex(int index);
    void onButtonClicked(int index);

    ComSelectorState m_state;
    QButtonGroup* m_group;
    QVBoxLayout* m_column;
    std::vector<QRadioButton*> m_buttons;
    int m_takenIndex = -1;
};

/// A drop-down list (choice only, no typing) that shows one setting of the
/// connection. Every reported selection counts, the same item again included.
class TComComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComComboBox(QWidget* parent = nullptr, PortLister lister = SysfsPortLister());

    /// Binds the connection (or none) and refreshes. The connection must outlive the binding.
    void SetComPort(TComPort* port);
    TComPort* ComPort() const { return m_state.comPort; }
    /// Fills the items; then refreshes when bound, else selects the first item.
    void SetComProperty(TComProperty property);
    TComProperty ComProperty() const { return m_state.comProperty; }
    void SetAutoApply(bool on) { m_state.autoApply = on; }
    bool AutoApply() const { return m_state.autoApply; }
    void SetErrorReporter(ErrorReporter reporter) { m_state.errorReporter = std::move(reporter); }

    /// Selects the item naming the connection's current value, or nothing.
    void Refresh();
    /// Sets the pending value on the connection; raises its EComPort.
    void Apply();

    const std::vector<std::string>& Items() const { return m_state.items; }
    const ComSelectorState& State() const { return m_state; }

private:
    void onActivated(int index);

    ComSelectorState m_state;
};

}  // namespace vexto
