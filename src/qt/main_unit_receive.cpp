// The receive flow: the bytes the connection hands over are decoded, fed to the answers,
// captured and shown in the receive pane. What a full pane cannot take is held back, with
// reception paused, until room is made or a capture starts.
#include <QMetaObject>
#include <QScopedValueRollback>
#include <algorithm>

#include "qt/capture_control.h"
#include "qt/error_box.h"
#include "qt/file_io.h"
#include "qt/main_unit.h"
#include "qt/main_unit_internal.h"
#include "qt/port_reopener.h"
#include "qt/sequences_window.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "signal/signal_tags.h"

namespace vexto {

namespace {

// What the full receive pane adds to the pane's capacity message.
constexpr const char* kReceptionPaused =
    ". Reception is paused and goes on when there is room again: Save the received text, then "
    "Clear.";

// In received bytes: the pane holds one byte for each however long its tag.
std::size_t roomIn(const TextPane& pane) {
    return pane.Capacity() - std::min(pane.HeldBytes(), pane.Capacity());
}

}  // namespace

void TMainForm::wireReceiveFlow() {
    m_comPort->OnRxChar = [this](TComPort&, int count) { ComPortRxChar(count); };
    m_comPort->OnHandOverError = [this](TComPort&, const std::exception& error) {
        const std::optional<QString> reopenNotice = m_reopener->DeviceGone(error);
        m_handOverErrors.Report(reopenNotice.value_or(QString::fromUtf8(error.what())));
    };
    // Clearing the receive pane or deleting from it makes room for what was held back.
    connect(RecMemo, &TextPane::textChanged, this,
            [this] { guarded([this] { takeInHeldBackText(); }); });
    // The capture file keeps everything, so text held back by a full pane goes in now in place
    // of the pane's oldest, and reception resumes.
    connect(m_capture.get(), &CaptureControl::Started, this,
            [this] { guarded([this] { captureStarted(); }); });
}

void TMainForm::captureStarted() {
    // The held-back bytes were received while no file was open: they go to the file
    // now, as the pane will give them up too in time.
    m_capture->Received(m_heldBack, DecodeSignalText(m_heldBack));
    {
        // The drop below changes the text; what it makes room for goes in after it,
        // whole, not piecemeal from inside it.
        const QScopedValueRollback taking(m_takingIn, true);
        const std::size_t fits = DropOldestToFit(*RecMemo, m_heldBack.size(), RecMemo->Capacity());
        m_heldBack.erase(0, m_heldBack.size() - fits);
    }
    takeInHeldBackText();
}

void TMainForm::ComPortRxChar(int Count) {
    takeIn(Count);
}

std::size_t TMainForm::takeIn(int count) {
    RecMemo->setNextArrival(m_comPort->ArrivalTime());
    // A long burst is taken in slices: the rest stays queued and is reported again, so
    // that clicks and paints get through between them and no slice decodes to more text
    // than a moment's work.
    const std::string received = m_comPort->Read(std::min(count, kReceiveSlice));
    // The pane decodes as it shows; only the answers and the capture need the text decoded here.
    m_decoded.clear();
    if (m_sequences->WantsReceived() || m_capture->Capturing()) {
        AppendDecodedSignalText(received, m_decoded);
    }
    // Answers go out before the pane's work on the text.
    if (m_sequences->WantsReceived()) {
        m_sequences->Received(m_decoded);
    }
    // The pane keeps the bytes as received and decodes them as it shows them.
    std::string_view kept = received;
    if (m_capture->Capturing()) {
        // The file keeps everything, so the pane gives up its oldest text and reception goes on.
        m_capture->Received(received, m_decoded);
        kept.remove_prefix(received.size() -
                           DropOldestToFit(*RecMemo, received.size(), RecMemo->Capacity()));
    }
    appendReceived(kept);
    return received.size();
}

void TMainForm::takeInQueuedBytes() {
    if (!m_comPort->Connected()) {
        return;
    }
    // A device that keeps sending cannot hold the close up: at most one queue's worth.
    for (std::size_t taken = 0; taken < TComPort::kReceiveQueueLimit;) {
        const std::size_t n = takeIn(kReceiveSlice);
        if (n == 0) {
            return;
        }
        taken += n;
    }
}

void TMainForm::appendReceived(std::string_view bytes) {
    // Nothing overtakes bytes that are already waiting for room.
    if (!m_heldBack.empty()) {
        m_heldBack.append(bytes);
        return;
    }
    const std::size_t room = roomIn(*RecMemo);
    if (bytes.size() <= room) {
        RecMemo->AppendReceived(bytes);
        return;
    }
    m_heldBack.assign(bytes.substr(room));
    if (room > 0) {
        const QScopedValueRollback taking(m_takingIn, true);
        RecMemo->AppendReceived(bytes.substr(0, room));
    }
    paneFilled();
}

void TMainForm::paneFilled() {
    // The rest of the device's output stays with the driver, where flow control holds the
    // device back, until the user has made room.
    m_comPort->SetReceivePaused(true);
    if (m_paneFullReported) {
        return;
    }
    m_paneFullReported = true;
    // Shown after the hand-over and without blocking, so that Save and Clear stay at hand.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_paneFullBox) {
                m_paneFullBox = ShowErrorBoxBeside(
                    this, QString::fromUtf8(kPaneFull) + QString::fromUtf8(kReceptionPaused));
            }
        },
        Qt::QueuedConnection);
}

void TMainForm::takeInHeldBackText() {
    if (m_heldBack.empty() || m_takingIn) {
        return;
    }
    const std::size_t count = std::min(roomIn(*RecMemo), m_heldBack.size());
    if (count == 0) {
        return;
    }
    {
        const QScopedValueRollback taking(m_takingIn, true);
        RecMemo->AppendReceived(std::string_view(m_heldBack).substr(0, count));
    }
    m_heldBack.erase(0, count);
    // Room was made: a pane that fills up again is a new filling, with a box of its own.
    m_paneFullReported = false;
    if (m_heldBack.empty()) {
        std::string().swap(m_heldBack);
        m_comPort->SetReceivePaused(false);
    } else {
        paneFilled();
    }
}

void TMainForm::ClearButtonClick() {
    RecMemo->Clear();
}

}  // namespace vexto
