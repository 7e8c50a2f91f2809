#include "qt/com_selectors.h"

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

ComSelector::ComSelector(PortLister lister) : m_lister(std::move(lister)) {}

void ComSelector::SetComPort(TComPort* port) {
    m_comPort = port;
    Refresh();
}

void ComSelector::SetComProperty(TComProperty property) {
    m_comProperty = property;
    switch (property) {
        case cpNone:
            m_items.clear();
            break;
        case cpPort:
            m_items = m_lister ? m_lister() : std::vector<std::string>{};
            break;
        case cpBaudRate:
            m_items = textsOf<TBaudRate>();
            break;
        case cpDataBits:
            m_items = textsOf<TDataBits>();
            break;
        case cpStopBits:
            m_items = textsOf<TStopBits>();
            break;
        case cpParity:
            m_items = textsOf<TParityBits>();
            break;
        case cpFlowControl:
            m_items = textsOf<TFlowControl>();
            break;
    }
    showItems();
    if (m_comPort != nullptr) {
        Refresh();
    } else if (!m_items.empty()) {
        showIndex(0);
        take(0);
        tookFirst();
    }
}

std::string ComSelector::connectionText() const {
    const PortSettings& s = m_comPort->Settings();
    switch (m_comProperty) {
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

int ComSelector::refreshIndex() {
    if (m_comPort == nullptr || m_comProperty == cpNone) {
        return -1;
    }
    const std::string current = connectionText();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (SameTextAscii(m_items[i], current)) {
            take(static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ComSelector::take(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) {
        return;
    }
    if (m_comProperty == cpPort) {
        m_pendingPort = m_items[static_cast<std::size_t>(index)];
    } else {
        // The enumeration lists are in ordinal order, so the index is the value.
        m_pendingOrdinal = index;
    }
}

void ComSelector::Apply() const {
    if (m_comPort == nullptr) {
        return;
    }
    switch (m_comProperty) {
        case cpNone:
            break;
        case cpPort:
            // Nothing taken means the connection's port was not listed and no
            // other was chosen; an empty name would only make the next open fail.
            if (!m_pendingPort.empty()) {
                m_comPort->SetPort(m_pendingPort);
            }
            break;
        case cpBaudRate:
            m_comPort->SetBaudRate(static_cast<TBaudRate>(m_pendingOrdinal));
            break;
        case cpDataBits:
            m_comPort->SetDataBits(static_cast<TDataBits>(m_pendingOrdinal));
            break;
        case cpStopBits:
            m_comPort->SetStopBits(static_cast<TStopBits>(m_pendingOrdinal));
            break;
        case cpParity:
            m_comPort->SetParityBits(static_cast<TParityBits>(m_pendingOrdinal));
            break;
        case cpFlowControl:
            m_comPort->SetFlowControl(static_cast<TFlowControl>(m_pendingOrdinal));
            break;
    }
}

bool ComSelector::applyReporting() const {
    try {
        Apply();
        return true;
    } catch (const std::exception& error) {
        if (m_errorReporter) {
            m_errorReporter(error);
        } else {
            qWarning("%s", error.what());
        }
    }
    return false;
}

// --- TComRadioGroup ---

TComRadioGroup::TComRadioGroup(QWidget* parent, PortLister lister)
    : QGroupBox(parent), ComSelector(std::move(lister)), m_group(new QButtonGroup(this)) {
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

void TComRadioGroup::showItems() {
    for (QRadioButton* button : m_buttons) {
        m_group->removeButton(button);
        delete button;
    }
    m_buttons.clear();
    m_takenIndex = -1;
    for (std::size_t i = 0; i < Items().size(); ++i) {
        auto* button = new QRadioButton(toQString(Items()[i]));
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
    const int index = refreshIndex();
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
    const bool respell = ComProperty() == cpPort && ComPort()->Settings().Port != pendingPort();
    if (index == m_takenIndex && !respell) {
        return;
    }
    if (AutoApply()) {
        Apply();
    }
    m_takenIndex = index;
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
    take(index);
    if (AutoApply() && !applyReporting()) {
        // The button stays checked; the item taken before is still the one taken.
        return;
    }
    m_takenIndex = index;
}

// --- TComComboBox ---

TComComboBox::TComComboBox(QWidget* parent, PortLister lister)
    : QComboBox(parent), ComSelector(std::move(lister)) {
    setEditable(false);
    // `activated` reports every choice by the user, the current item again too;
    // programmatic changes do not emit it.
    connect(this, &QComboBox::activated, this, &TComComboBox::onActivated);
}

void TComComboBox::showItems() {
    clear();
    for (const std::string& item : Items()) {
        addItem(toQString(item));
    }
}

void TComComboBox::Refresh() {
    setCurrentIndex(refreshIndex());
}

void TComComboBox::onActivated(int index) {
    take(index);
    if (AutoApply()) {
        applyReporting();
    }
}

}  // namespace vexto
