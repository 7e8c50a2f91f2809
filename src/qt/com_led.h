#pragma once

#include <QPixmap>
#include <QWidget>

#include "serial/com_port.h"

namespace vexto {

/// A 25 by 25 lamp that follows the connection's link: lit while it is up,
/// unlit while it is down or while the lamp is disabled.
class TComLed : public QWidget, public IComLink {
    Q_OBJECT
public:
    enum TLedSignal { lsConn };
    enum TLedKind { lkPurpleLight };

    explicit TComLed(QWidget* parent = nullptr);
    ~TComLed() override;

    /// Follows `port` (or nothing). The connection must outlive the binding;
    /// the lamp unregisters itself when rebound or destroyed.
    void SetComPort(TComPort* port);
    TComPort* ComPort() const { return m_comPort; }
    void SetLedSignal(TLedSignal signal) { m_ledSignal = signal; }
    TLedSignal LedSignal() const { return m_ledSignal; }
    void SetKind(TLedKind kind);
    TLedKind Kind() const { return m_kind; }

    /// The link state the lamp follows (it still draws unlit while disabled).
    bool Lit() const { return m_lit; }

    void LinkUp() override;
    void LinkDown() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setLit(bool lit);

    TComPort* m_comPort = nullptr;
    TLedSignal m_ledSignal = lsConn;
    TLedKind m_kind = lkPurpleLight;
    bool m_lit = false;
    QPixmap m_litPicture;
    QPixmap m_unlitPicture;
};

}  // namespace vexto
