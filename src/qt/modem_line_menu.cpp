/*
 * Puts checkable items for the DTR and RTS lines, a DTR pulse and its length into the lamp's
 * context menu. A click goes through RunGuarded to the port, while checks and enabled states come
 * back from it through Refresh, which runs at construction and when a context menu event reaches
 * the lamp. A pulse is split in two: PulseDtr flips the line and starts a single-shot timer, and
 * the timeout puts the remembered level back, so the event loop keeps running in between.
 */
#include "qt/modem_line_menu.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QWidgetAction>

#include "qt/error_box.h"
#include "serial/com_port.h"

namespace vexto {

ModemLineMenu::ModemLineMenu(TComPort& port, QWidget& lamp)
    : QObject(&lamp), m_port(port), m_lamp(lamp) {
    const auto item = [this](const char* name, const char* text) {
        auto* action = new QAction(QString::fromLatin1(text), &m_lamp);
        action->setObjectName(QString::fromLatin1(name));
        m_lamp.addAction(action);
        return action;
    };
    Dtr = item("DTR", "DTR");
    Dtr->setCheckable(true);
    Rts = item("RTS", "RTS");
    Rts->setCheckable(true);
    Reset = item("ResetDevice", "Reset device (pulse DTR)");

    auto* lengthItem = new QWidgetAction(&m_lamp);
    auto* length = new QWidget;
    auto* layout = new QHBoxLayout(length);
    layout->setContentsMargins(24, 2, 8, 2);
    layout->addWidget(new QLabel(QStringLiteral("Pulse length"), length));
    PulseLength = new QSpinBox(length);
    PulseLength->setObjectName(QStringLiteral("PulseLength"));
    PulseLength->setRange(1, 10000);
    PulseLength->setSuffix(QStringLiteral(" ms"));
    PulseLength->setValue(kDefaultPulseMs);
    layout->addWidget(PulseLength);
    lengthItem->setDefaultWidget(length);
    m_lamp.addAction(lengthItem);
    m_lamp.setContextMenuPolicy(Qt::ActionsContextMenu);

    m_pulseEnd = new QTimer(this);
    m_pulseEnd->setSingleShot(true);
    // The port may have been closed during the pulse, and then no level is put back.
    connect(m_pulseEnd, &QTimer::timeout, this, [this] {
        RunGuarded(&m_lamp, [this] {
            if (m_port.Connected()) {
                m_port.SetOutputLine(OutputLine::DTR, m_restLevel);
            }
        });
    });
    // triggered comes from a user's choice and not from setChecked, so Refresh can update the
    // checks without writing to the port.
    connect(Dtr, &QAction::triggered, this, [this](bool on) {
        RunGuarded(&m_lamp, [&] { m_port.SetOutputLine(OutputLine::DTR, on); });
    });
    connect(Rts, &QAction::triggered, this, [this](bool on) {
        RunGuarded(&m_lamp, [&] { m_port.SetOutputLine(OutputLine::RTS, on); });
    });
    connect(Reset, &QAction::triggered, this,
            [this] { RunGuarded(&m_lamp, [this] { PulseDtr(); }); });
    // The lines' state is read as the menu opens.
    m_lamp.installEventFilter(this);
    Refresh();
}

bool ModemLineMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_lamp && event->type() == QEvent::ContextMenu) {
        Refresh();
    }
    return QObject::eventFilter(watched, event);
}

void ModemLineMenu::Refresh() {
    const bool open = m_port.Connected();
    const TComFlowControl& flow = m_port.Settings().FlowControl;
    const auto show = [&](QAction* action, OutputLine line) {
        bool on = false;
        try {
            on = m_port.OutputLineOn(line);
        } catch (const std::exception&) {
            // A line that cannot be read is shown off; setting it reports the fault.
        }
        action->setChecked(on);
        // An item can be used only while the port is open and flow control leaves its line alone:
        // if it drives RTS, RTS is greyed but DTR stays usable.
        action->setEnabled(open && !TComPort::FlowControlDrives(flow, line));
    };
    show(Dtr, OutputLine::DTR);
    show(Rts, OutputLine::RTS);
    Reset->setEnabled(open && !TComPort::FlowControlDrives(flow, OutputLine::DTR) && !Pulsing());
}

void ModemLineMenu::PulseDtr() {
    // A second pulse now would read the flipped level as the resting one and leave DTR there.
    if (Pulsing()) {
        return;
    }
    // Read before anything changes, so a failing read leaves the line untouched and no timer
    // running. With DTR resting on and the default length, it goes off for 100 ms and then on
    // again.
    m_restLevel = m_port.OutputLineOn(OutputLine::DTR);
    m_port.SetOutputLine(OutputLine::DTR, !m_restLevel);
    m_pulseEnd->start(PulseLength->value());
}

bool ModemLineMenu::Pulsing() const {
    return m_pulseEnd->isActive();
}

}  // namespace vexto
