#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "ports/port_list.h"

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
class ComSelector {
public:
    virtual ~ComSelector() = default;
    ComSelector(const ComSelector&) = delete;
    ComSelector& operator=(const ComSelector&) = delete;

    /// Binds the connection (or none) and refreshes. The connection must outlive the binding.
    void SetComPort(TComPort* port);
    TComPort* ComPort() const { return m_comPort; }
    /// Fills the items; then refreshes when bound, else selects the first item.
    /// For cpPort this reads the port list and raises its EComPort 23.
    void SetComProperty(TComProperty property);
    TComProperty ComProperty() const { return m_comProperty; }
    void SetAutoApply(bool on) { m_autoApply = on; }
    bool AutoApply() const { return m_autoApply; }
    void SetErrorReporter(ErrorReporter reporter) { m_errorReporter = std::move(reporter); }

    /// Selects the item naming the connection's current value, or nothing.
    virtual void Refresh() = 0;
    /// Sets the pending value on the connection; raises its EComPort. An
    /// empty pending port name (nothing was ever taken) leaves the port as it is.
    void Apply() const;

    const std::vector<std::string>& Items() const { return m_items; }
    /// Makes a port name or path the pending value, listed or not (a typed path).
    void SetPendingPort(std::string port) { m_pendingPort = std::move(port); }

protected:
    explicit ComSelector(PortLister lister);

    /// Shows the freshly built items, none selected.
    virtual void showItems() = 0;
    /// Shows the item at `index` as selected; -1 selects nothing.
    virtual void showIndex(int index) = 0;
    /// Called when an unbound selector takes its first item.
    virtual void tookFirst() {}

    /// The index of the item naming the connection's current value (ASCII case
    /// ignored), or -1; a found item becomes the pending value.
    int refreshIndex();
    /// Makes the item at `index` the pending value.
    void take(int index);
    /// Applies and sends an error to the reporter; true when the apply succeeded.
    bool applyReporting() const;
    const std::string& pendingPort() const { return m_pendingPort; }

private:
    std::string connectionText() const;

    PortLister m_lister;
    TComPort* m_comPort = nullptr;
    TComProperty m_comProperty = cpNone;
    bool m_autoApply = false;
    ErrorReporter m_errorReporter;
    std::vector<std::string> m_items;
    std::string m_pendingPort;
    int m_pendingOrdinal = 0;
};

/// A captioned group with one column of radio buttons that shows one setting of
/// the connection. A choice counts only when it differs from the item last taken.
class TComRadioGroup : public QGroupBox, public ComSelector {
    Q_OBJECT
public:
    explicit TComRadioGroup(QWidget* parent = nullptr, PortLister lister = SystemPortLister());

    /// Selects the item naming the connection's current value, or nothing. Moving
    /// to another item counts as choosing it: with AutoApply it is applied, and
    /// an error of that apply is raised to the caller.
    void Refresh() override;

    /// The checked item, or -1.
    int ItemIndex() const;
    /// The item last taken, or -1.
    int TakenIndex() const { return m_takenIndex; }
    QRadioButton* Button(int index) const;

protected:
    void showItems() override;
    void showIndex(int index) override;
    void tookFirst() override { m_takenIndex = 0; }

private:
    void onButtonClicked(int index);

    QButtonGroup* m_group;
    QVBoxLayout* m_column;
    std::vector<QRadioButton*> m_buttons;
    int m_takenIndex = -1;
};

/// A drop-down list (choice only, no typing) that shows one setting of the
/// connection. Every reported selection counts, the same item again included.
class TComComboBox : public QComboBox, public ComSelector {
    Q_OBJECT
public:
    explicit TComComboBox(QWidget* parent = nullptr, PortLister lister = SystemPortLister());

    void Refresh() override;

protected:
    void showItems() override;
    void showIndex(int index) override { setCurrentIndex(index); }

private:
    void onActivated(int index);
};

}  // namespace vexto
