#include "qt/com_led.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>

namespace vexto {
namespace {

constexpr int kLampSize = 25;
constexpr int kPictureSize = 15;

// The pictures are drawn on a key colour that the mask then cuts away, the way
// a lamp bitmap marks its transparent colour by its bottom-left pixel.
const QColor kKeyColour(0x80, 0x80, 0x00);

// Edges are drawn without antialiasing: a blend of lamp and key colour would
// survive the mask as a coloured fringe.
QPixmap drawLamp(const QColor& rim, const QColor& body, const QColor& shine) {
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(kKeyColour);
    QPainter painter(&picture);
    painter.setPen(rim);
    painter.setBrush(body);
    painter.drawEllipse(1, 1, kPictureSize - 3, kPictureSize - 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(4, 4, 4, 3);
    painter.end();
    const QColor key = picture.toImage().pixelColor(0, kPictureSize - 1);
    picture.setMask(picture.createMaskFromColor(key, Qt::MaskInColor));
    return picture;
}

}  // namespace

TComLed::TComLed(QWidget* parent) : QWidget(parent) {
    setFixedSize(kLampSize, kLampSize);
    SetKind(lkPurpleLight);
}

TComLed::~TComLed() {
    if (m_comPort != nullptr) {
        m_comPort->UnRegisterLink(this);
    }
}

void TComLed::SetComPort(TComPort* port) {
    if (port == m_comPort) {
        return;
    }
    if (m_comPort != nullptr) {
        m_comPort->UnRegisterLink(this);
    }
    m_comPort = port;
    if (m_comPort != nullptr) {
        m_comPort->RegisterLink(this);
    }
    setLit(m_comPort != nullptr && m_comPort->Connected());
}

void TComLed::SetKind(TLedKind kind) {
    m_kind = kind;
    // lkPurpleLight is the only kind.
    m_litPicture =
        drawLamp(QColor(0x60, 0x00, 0x70), QColor(0xE0, 0x30, 0xFF), QColor(0xFF, 0xC8, 0xFF));
    m_unlitPicture =
        drawLamp(QColor(0x30, 0x28, 0x38), QColor(0x58, 0x40, 0x68), QColor(0x78, 0x68, 0x80));
    update();
}

void TComLed::LinkUp() {
    setLit(true);
}

void TComLed::LinkDown() {
    setLit(false);
}

void TComLed::setLit(bool lit) {
    if (lit == m_lit) {
        return;
    }
    m_lit = lit;
    // Painted now, not queued: open and close go on without returning to the
    // event loop, and the lamp must show the change before they do.
    repaint();
}

void TComLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& picture = (m_lit && isEnabled()) ? m_litPicture : m_unlitPicture;
    painter.drawPixmap((width() - picture.width()) / 2, (height() - picture.height()) / 2, picture);
}

void TComLed::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace vexto
