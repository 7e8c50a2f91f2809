#pragma once

#include <QWidget>
#include <optional>

#include "serial/send_queue.h"

class QFontMetrics;
class QLabel;
class QPushButton;

namespace vexto {

/// The thin bar at the lower edge of the send pane while a send runs: bytes
/// sent of the total, the rate and the time left, and a Stop button. After a
/// stop it says how much was sent until the user hides it (the same button,
/// then captioned Hide) or sends again. Where the bar is too narrow, it leaves
/// out the rate first, then the time left; the whole text is its tooltip.
class SendBar : public QWidget {
    Q_OBJECT

public:
    /// Lies over the lower edge of `pane`'s text area, hidden until shown.
    explicit SendBar(QWidget* pane);

    void ShowProgress(const SendProgress& progress);
    /// Shows a closing word (how a send ended) in place of the progress.
    void ShowEnded(const QString& text);
    /// Whether it shows a running send (and its button stops it).
    bool ShowsProgress() const { return isVisible() && m_running; }
    /// The whole text, as the tooltip shows it.
    QString Text() const;
    /// What fits in the bar.
    QString Shown() const;

    /// A byte count as the bar and the error box show it: 65,536.
    static QString Count(std::uint64_t count);
    /// The text of a running send's progress.
    static QString ProgressText(const SendProgress& progress);
    /// The longest of the progress texts (whole, without the rate, without the time left too)
    /// that fits `width` pixels; the shortest cut with "…" where none does.
    static QString FittedProgressText(const SendProgress& progress, const QFontMetrics& metrics,
                                      int width);

signals:
    /// The button was pressed while the bar showed a running send.
    void stopRequested();

private:
    void place();
    void fit();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QString m_text;
    std::optional<SendProgress> m_progress;  // while the text is a running send's
    QLabel* m_label = nullptr;
    QPushButton* m_button = nullptr;
    bool m_running = false;
};

}  // namespace vexto
