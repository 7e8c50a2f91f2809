// The send flow: Send, and the sends of the tool windows and the bit panel, go through the
// connection's queue; the bar on the send pane shows a long send with Stop, and how each
// send ended, and a failure is told in a box.
#include <QCheckBox>
#include <QKeyEvent>
#include <QTimer>

#include "qt/main_unit.h"
#include "qt/main_unit_internal.h"
#include "qt/pane_lines_to_send.h"
#include "qt/port_opening.h"
#include "qt/send_bar.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"

namespace vexto {

namespace {

// How long a send runs before its bar appears: a short one never flickers it up.
constexpr int kSendBarDelayMs = 500;

QString sentCount(const SendResult& result) {
    return QStringLiteral("%1 of %2 bytes were sent")
        .arg(SendBar::Count(result.sent), SendBar::Count(result.size));
}

}  // namespace

void TMainForm::buildSendBar() {
    // Extras of the send pane, on its lower edge like the panes' find field.
    m_sendBar = new SendBar(SendMemo);
    m_sendBarDelay = new QTimer(this);
    m_sendBarDelay->setSingleShot(true);
    m_sendBarDelay->setInterval(kSendBarDelayMs);
    SendMemo->installEventFilter(this);
}

void TMainForm::wireSendFlow() {
    connect(SendMemo, &TextPane::textChanged, this, [this] { m_clearAfterSend.reset(); });
    connect(m_sendBar, &SendBar::stopRequested, this,
            [this] { guarded([this] { StopSending(); }); });
    connect(m_sendBarDelay, &QTimer::timeout, this, [this] {
        const SendProgress progress = m_comPort->Sending();
        if (progress.busy) {
            m_sendBar->ShowProgress(progress);
        }
    });
    m_comPort->OnSendProgress = [this](TComPort&, const SendProgress& progress) {
        sendProgressed(progress);
    };
}

bool TMainForm::escapeInSendPane(QObject* watched, QEvent* event) {
    if (watched == SendMemo && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_sendBar->isVisible()) {
        if (m_sendBar->ShowsProgress()) {
            guarded([this] { StopSending(); });
        } else {
            m_sendBar->hide();
        }
        return true;
    }
    return false;
}

void TMainForm::SendButtonClick() {
    // The text as it stands at the click goes, even when the port has yet to open. The pane
    // keeps it until it has gone out whole, so a send that fails or is stopped leaves it there to
    // be sent again; an edit meanwhile keeps it too.
    const std::uint64_t send = ++m_sendsHandedOver;
    auto lines = std::make_shared<std::unique_ptr<SendSource>>(LinesToSend(*SendMemo));
    sendWhenOpen([this, send, lines] { handOverLines(send, std::move(*lines)); });
    m_clearAfterSend = HoldSend->isChecked() ? std::nullopt : std::optional(send);
}

void TMainForm::handOverLines(std::uint64_t send, std::unique_ptr<SendSource> lines) {
    m_comPort->Send(std::move(lines), [this, send](const SendResult& result) {
        sendEnded(result);
        if (result.end == SendResult::End::Sent && m_clearAfterSend == send &&
            !HoldSend->isChecked()) {
            m_clearAfterSend.reset();
            SendMemo->Clear();
        }
    });
    sendQueued();
}

void TMainForm::sendQueued() {
    if (m_sendBar->isVisible() && !m_sendBar->ShowsProgress()) {
        m_sendBar->hide();  // the word on the last send is out of date now
    }
    if (!m_sendBar->ShowsProgress() && !m_sendBarDelay->isActive()) {
        m_sendBarDelay->start();
    }
}

void TMainForm::StopSending() {
    m_sequences->StopRuns();
    m_comPort->StopSending();
}

void TMainForm::SendPrepared(std::string bytes, SendDone done) {
    const std::uint64_t size = bytes.size();
    sendWhenOpen(
        [this, bytes = std::move(bytes), done]() mutable {
            handOverPrepared(std::move(bytes), done);
        },
        [done, size](std::exception_ptr failure) { done(SendResultOfDroppedOpen(failure, size)); });
}

void TMainForm::handOverPrepared(std::string bytes, SendDone done) {
    m_comPort->Send({std::move(bytes)}, [this, done = std::move(done)](const SendResult& result) {
        sendEnded(result);
        done(result);
    });
    sendQueued();
}

void TMainForm::sendProgressed(const SendProgress& progress) {
    if (m_sendBar->ShowsProgress()) {
        if (progress.busy) {
            m_sendBar->ShowProgress(progress);
        } else {
            m_sendBar->hide();
        }
    }
}

void TMainForm::sendEnded(const SendResult& result) {
    if (!result.progress.busy) {
        m_sendBarDelay->stop();
    }
    const QString sent =
        QStringLiteral("%1 of %2 bytes sent")
            .arg(SendBar::Count(result.progress.sent), SendBar::Count(result.progress.total));
    switch (result.end) {
        case SendResult::End::Sent:
            if (!result.progress.busy && m_sendBar->ShowsProgress()) {
                m_sendBar->hide();
            }
            break;
        case SendResult::End::Stopped:
            m_sendBar->ShowEnded(QStringLiteral("Stopped: ") + sent);
            if (result.progress.busy && !m_sendBarDelay->isActive()) {
                m_sendBarDelay->start();  // a send handed over after Stop goes on
            }
            break;
        case SendResult::End::Closed:
            m_sendBar->ShowEnded(QStringLiteral("Port closed: ") + sent);
            break;
        case SendResult::End::Failed:
            m_sendBar->hide();
            m_handOverErrors.Report(QString::fromStdString(result.error) + QStringLiteral(". ") +
                                    sentCount(result) +
                                    QStringLiteral("; the rest and later sends were dropped"));
            break;
        case SendResult::End::Dropped:
            break;
    }
}

}  // namespace vexto
