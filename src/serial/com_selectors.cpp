#include "serial/com_selectors.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtGlobal>

#include "serial/com_port.h"

namespace vexto {
namespace {

template <typename Enum>
std::vector<std::string> textsOf() {
    std::vector<std::string> out;
    for (std::string_view text : AllTexts<Enum>()) {
        out.emplace_back(text);
    }
    return out;
}

QString toQString(const std::string& text) {
    // Port names and value texts are ASCII; Latin-1 keeps any other byte visible.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ComSelectorState::ComSelectorState(PortLister lister) : m_lister(std::move(lister)) {}

void ComSelectorState::buildItems() {
    switch (comProperty) {
        case cpNone:
            items.clear();
            break;
        case cpPort:
            items = m_lister ? m_lister() : std::vector<std::string>{};
            break;
        case cpBaudRate:
            items = textsOf<TBaudRate>();
            break;
        case cpDataBits:
            items = textsOf<TDataBits>();
            break;
        case cpStopBits:
            items = textsOf<TStopBits>();
            break;
        case cpParity:
            items = textsOf<TParityBits>();
            break;
        case cpFlowControl:
            items = textsOf<TFlowControl>();
            break;
    }
}

std::string ComSelectorState::currentText() const {
    const PortSettings& s = comPort->Settings();
    switch (comProperty) {
        case cpNone:
            return {};
        case cpPort:
            return s.Port;
        case cpBaudRate:
            return std::string(ToText(s.BaudRate));
        case cpDataBits:
            return std::string(ToText(s.DataBits));
        case cpStopBits:
            return std::string(ToText(s.StopBits));
        case cpParity:
            return std::string(ToText(s.Parity.Bits));
        case cpFlowControl:
            return std::string(ToText(GetFlowControl(s.FlowControl)));
    }
    return {};
}

int ComSelectorState::refreshIndex() {
    if (comPort == nullptr || comProperty == cpNone) {
        return -1;
    }
    const std::string current = currentText();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (SameTextAscii(items[i], current)) {
            take(static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ComSelectorState::take(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        return;
    }
    if (comProperty == cpPort) {
        m_pendingPort = items[static_cast<std::size_t>(index)];
    } else {
        // The enumeration lists are in ordinal order, so the index is the value.
        m_pendingOrdinal = index;
    }
}

void ComSelectorState::apply() const {
    if (comPort == nullptr) {
        return;
    }
    switch (comProperty) {
        case cpNone:
            break;
        case cpPort:
            // Nothing taken means the connection's port was not listed and no
            // other was chosen; an empty name would only make the next open fail.
            if (!m_pendingPort.empty()) {
                comPort->SetPort(m_pendingPort);
            }
            break;
        case cpBaudRate:
            comPort->SetBaudRate(static_cast<TBaudRate>(m_pendingOrdinal));
            break;
        case cpDataBits:
            comPort->SetDataBits(static_cast<TDataBits>(m_pendingOrdinal));
            break;
        case cpStopBits:
            comPort->SetStopBits(static_cast<TStopBits>(m_pendingOrdinal));
            break;
        case cpParity:
            comPort->SetParityBits(static_cast<TParityBits>(m_pendingOrdinal));
            break;
        case cpFlowControl:
            comPort->SetFlowControl(static_cast<TFlowControl>(m_pendingOrdinal));
            break;
    }
}

bool ComSelectorState::applyReporting() const {
    try {
        apply();
        return true;
    } catch (const std::exception& error) {
        if (errorReporter) {
            errorReporter(error);
        } else {
            qWarning("%s", error.what());
        }
    }
    return false;
}

// --- TComRadioGroup ---

TComRadioGroup::TComRadioGroup(QWidget* parent, PortLister lister)
    : QGroupBox(parent), m_state(std::move(lister)), m_group(new QButtonGroup(this)) {
    // More ports than fit the group's height scroll instead of overlapping.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(2, 0, 2, 0);
    m_column->setSpacing(0);
    m_column->addStretch(1);
    scroll->setWidget(column);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 0, 4, 2);
    outer->addWidget(scroll);

    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, &TComRadioGroup::onButtonClicked);
}

void TComRadioGroup::SetComPort(TComPort* port) {
    m_state.comPort = port;
    Refresh();
}

void TComRadioGroup::SetComProperty(TComProperty property) {
    m_state.comProperty = property;
    m_state.buildItems();
    rebuildButtons();
    m_takenIndex = -1;
    if (m_state.comPort != nullptr) {
        Refresh();
    } else if (!m_state.items.empty()) {
        showIndex(0);
        m_state.take(0);
        m_takenIndex = 0;
    }
}

void TComRadioGroup::rebuildButtons() {
    for (QRadioButton* button : m_buttons) {
        m_group->removeButton(button);
        delete button;
    }
    m_buttons.clear();
    for (std::size_t i = 0; i < m_state.items.size(); ++i) {
        auto* button = new QRadioButton(toQString(m_state.items[i]));
        m_group->addButton(button, static_cast<int>(i));
        m_column->insertWidget(static_cast<int>(i), button);
        m_buttons.push_back(button);
    }
}

void TComRadioGroup::showIndex(int index) {
    if (index >= 0) {
        m_buttons[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    m_group->setExclusive(false);
    for (QRadioButton* button : m_buttons) {
        button->setChecked(false);
    }
    m_group->setExclusive(true);
}

void TComRadioGroup::Refresh() {
    const int index = m_state.refreshIndex();
    showIndex(index);
    if (index < 0) {
        // Nothing shown, so any item the user picks next is a change; keeping
        // the old index would swallow a click on the item taken before.
        m_takenIndex = -1;
        return;
    }
    // The match ignores case but the connection compares exactly: taking the
    // item gives the port the list's spelling. Device names are case-sensitive
    // here, so a differently spelled port is respelled even when the selection
    // stays where it was; otherwise it shows a port it can never open.
    const bool respell =
        m_state.comProperty == cpPort && m_state.comPort->Settings().Port != m_state.pendingPort();
    if (index == m_takenIndex && !respell) {
        return;
    }
    if (m_state.autoApply) {
        m_state.apply();
    }
    m_takenIndex = index;
}

void TComRadioGroup::Apply() {
    m_state.apply();
}

int TComRadioGroup::ItemIndex() const {
    return m_group->checkedId();
}

QRadioButton* TComRadioGroup::Button(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_buttons.size()) {
        return nullptr;
    }
    return m_buttons[static_cast<std::size_t>(index)];
}

void TComRadioGroup::onButtonClicked(int index) {
    if (index == m_takenIndex) {
        return;
    }
    m_state.take(index);
    if (m_state.autoApply && !m_state.applyReporting()) {
        // The button stays checked; the item taken before is still the one taken.
        return;
    }
    m_takenIndex = index;
}

// --- TComComboBox ---

TComComboBox::TComComboBox(QWidget* parent, PortLister lister)
    : QComboBox(parent), m_state(std::move(lister)) {
    setEditable(false);
    // `activated` reports every choice by the user, the current item again too;
    // programmatic changes do not emit it.
    connect(this, &QComboBox::activated, this, &TComComboBox::onActivated);
}

void TComComboBox::SetComPort(TComPort* port) {
    m_state.comPort = port;
    Refresh();
}

void TComComboBox::SetComProperty(TComProperty property) {
    m_state.comProperty = property;
    m_state.buildItems();
    clear();
    for (const std::string& item : m_state.items) {
        addItem(toQString(item));
    }
    if (m_state.comPort != nullptr) {
        Refresh();
    } else if (!m_state.items.empty()) {
        setCurrentIndex(0);
        m_state.take(0);
    }
}

void TComComboBox::Refresh() {
    setCurrentIndex(m_state.refreshIndex());
}

void TComComboBox::Apply() {
    m_state.apply();
}

void TComComboBox::onActivated(int index) {
    m_state.take(index);
    if (m_state.autoApply) {
        m_state.applyReporting();
    }
}

}  // namespace vexto
