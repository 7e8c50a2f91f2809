/*
 * Shows a send's progress, and then its end, in a bar laid over the lower edge of a text pane.
 * ShowProgress and ShowEnded each store the full text, put the bar in place and fit the text to
 * its width; the tooltip keeps the full text. The stored progress decides how the text is
 * shortened: figures are dropped part by part while it is set, and other text is cut with an
 * ellipsis. The bar stops nothing itself but emits stopRequested.
 */
#include "qt/send_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <chrono>
#include <cmath>
#include <utility>

namespace vexto {

SendBar::SendBar(QWidget* pane) : QWidget(pane) {
    setObjectName(QStringLiteral("SendBar"));
    setAutoFillBackground(true);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("SendBarText"));
    // The pane is narrow; the figures fit beside the button in a smaller type.
    QFont small = m_label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_label->setFont(small);
    m_button = new QPushButton(QStringLiteral("Stop"), this);
    m_button->setObjectName(QStringLiteral("SendBarStop"));
    m_button->setAutoDefault(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 1, 1, 1);
    row->setSpacing(4);
    row->addWidget(m_label, 1);
    row->addWidget(m_button);
    // One button has two roles, told apart by m_running: during a send it asks for a stop and the
    // bar stays up, afterwards it hides the bar.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_running) {
            emit stopRequested();
        } else {
            hide();
        }
    });
    pane->installEventFilter(this);
    hide();
}

// Groups the digits with commas whatever the user's locale: 1234567 becomes "1,234,567".
QString SendBar::Count(std::uint64_t count) {
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);  // the C locale omits the commas
    return locale.toString(static_cast<qulonglong>(count));
}

namespace {

// The parts of a progress text; the later ones go first where the bar is narrow.
QString progressText(const SendProgress& progress, bool withRate, bool withTimeLeft) {
    const double seconds = std::chrono::duration<double>(progress.elapsed).count();
    QString text = QStringLiteral("%1 / %2 bytes")
                       .arg(SendBar::Count(progress.sent), SendBar::Count(progress.total));
    // Without elapsed time or sent bytes there is no rate, and the divisions below would be by
    // zero. For 3000 of 10000 bytes after 2 s the rate is 1500 B/s and the 7000 left take 4.67 s,
    // rounded up to "5 s left".
    if (seconds > 0 && progress.sent > 0) {
        const double rate = static_cast<double>(progress.sent) / seconds;
        const double left = static_cast<double>(progress.total - progress.sent) / rate;
        if (withRate) {
            text +=
                QStringLiteral(", %1 B/s").arg(SendBar::Count(static_cast<std::uint64_t>(rate)));
        }
        if (withTimeLeft) {
            text += QStringLiteral(", %1 s left").arg(static_cast<qlonglong>(std::ceil(left)));
        }
    }
    return text;
}

}  // namespace

QString SendBar::ProgressText(const SendProgress& progress) {
    return progressText(progress, true, true);
}

QString SendBar::FittedProgressText(const SendProgress& progress, const QFontMetrics& metrics,
                                    int width) {
    // Tries the full text first, then drops the rate, then the time left; if even the byte counts
    // are too wide, they are cut with an ellipsis.
    for (const auto& [rate, timeLeft] : {std::pair{true, true}, {false, true}, {false, false}}) {
        const QString text = progressText(progress, rate, timeLeft);
        if (metrics.horizontalAdvance(text) <= width) {
            return text;
        }
    }
    return metrics.elidedText(progressText(progress, false, false), Qt::ElideRight, width);
}

void SendBar::ShowProgress(const SendProgress& progress) {
    m_running = true;
    m_button->setText(QStringLiteral("Stop"));
    // Kept so that a later resize can choose again which parts fit.
    m_progress = progress;
    m_text = ProgressText(progress);
    place();
    fit();
    show();
}

void SendBar::ShowEnded(const QString& text) {
    m_running = false;
    m_button->setText(QStringLiteral("Hide"));
    // Without this, fit would go on showing the last figures instead of the closing text.
    m_progress.reset();
    m_text = text;
    place();
    fit();
    show();
}

QString SendBar::Text() const {
    return m_text;
}

QString SendBar::Shown() const {
    return m_label->text();
}

void SendBar::fit() {
    // The label's own width comes only once the layout has run; the bar's is known now.
    const QMargins margins = layout()->contentsMargins();
    // The width left for the label: a bar of 300 with margins 3 and 1, spacing 4 and a button of
    // 60 leaves 232. The button's caption must be set before this, as its size hint depends on it.
    const int width = this->width() - margins.left() - margins.right() - layout()->spacing() -
                      m_button->sizeHint().width();
    const QFontMetrics metrics(m_label->font());
    m_label->setText(m_progress ? FittedProgressText(*m_progress, metrics, width)
                                : metrics.elidedText(m_text, Qt::ElideRight, width));
    setToolTip(m_text);
    m_label->setToolTip(m_text);
}

void SendBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void SendBar::place() {
    // Inside the pane's text area, on its lower edge, above a find field that is open there.
    auto* pane = qobject_cast<QAbstractScrollArea*>(parentWidget());
    const QRect area = pane != nullptr ? pane->viewport()->geometry() : parentWidget()->rect();
    const int height = sizeHint().height();
    // QRect's bottom() is the last row inside, hence the + 1: for an area covering rows 1 to 100
    // and a bar 24 high, the top is 77 and the bar ends on row 100.
    setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    raise();
}

bool SendBar::eventFilter(QObject* watched, QEvent* event) {
    // A hidden bar needs no move here, since it is placed again before it is next shown.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vexto
