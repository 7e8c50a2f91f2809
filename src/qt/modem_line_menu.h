// DTR, RTS and a reset by a DTR pulse in the lamp's context menu: the lines as they are now,
// set by hand for the moment, never stored.
#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QSpinBox;
class QTimer;
class QWidget;

namespace vexto {

class TComPort;

class ModemLineMenu : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultPulseMs = 100;

    /// Puts the items at the end of `lamp`'s context menu. The connection must outlive it.
    ModemLineMenu(TComPort& port, QWidget& lamp);

    /// Turns DTR to the other level for the pulse length and back: the edge that restarts a
    /// board, whichever level DTR rests at.
    void PulseDtr();
    bool Pulsing() const;
    /// Reads the lines into the items, as the menu does when it opens.
    void Refresh();

    QAction* Dtr = nullptr;
    QAction* Rts = nullptr;
    QAction* Reset = nullptr;
    QSpinBox* PulseLength = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TComPort& m_port;
    QWidget& m_lamp;
    QTimer* m_pulseEnd = nullptr;
    bool m_restLevel = false;
};

}  // namespace vexto
