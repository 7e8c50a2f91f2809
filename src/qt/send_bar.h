#pragma once

#include <QWidget>

#include "serial/send_queue.h"

class QLabel;
class QPushButton;

namespace vexto {

/// The thin bar at the lower edge of the send pane while a send runs: bytes
/// sent of the total, the rate and the time left, and a Stop button. After a
/// stop it says how much was sent until the user hides it (the same button,
/// then captioned Hide) or sends again.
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
    QString Text() const;

    /// A byte count as the bar and the error box show it: 65,536.
    static QString Count(std::uint64_t count);
    /// The text of a running send's progress.
    static QString ProgressText(const SendProgress& progress);

signals:
    /// The button was pressed while the bar showed a running send.
    void stopRequested();

private:
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* m_label = nullptr;
    QPushButton* m_button = nullptr;
    bool m_running = false;
};

}  // namespace vexto
