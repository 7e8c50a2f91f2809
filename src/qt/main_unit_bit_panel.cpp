// The bit pattern panel: the eight bit boxes, the PC signal presets that fill them, and the two
// buttons that send the byte or copy it into the send pane.
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "qt/file_io.h"
#include "qt/main_unit.h"
#include "qt/main_unit_internal.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"

namespace vexto {

using main_unit_detail::place;

namespace {

void appendToPane(TextPane& pane, std::string_view bytes) {
    try {
        pane.Append(bytes);
    } catch (const std::length_error&) {
        throw std::runtime_error(kPaneFull);
    }
}

QCheckBox* makeBitBox(QWidget* parent, const char* name, int left) {
    QCheckBox* box = place(new QCheckBox(parent), name, left, 296, 17, 17);
    // The boxes have no captions; the tooltip says which bit a box is and what it weighs.
    const int bit = name[3] - '0';
    box->setToolTip(QStringLiteral("bit %1, 0x%2").arg(bit).arg(1 << bit, 2, 16, QLatin1Char('0')));
    return box;
}

QRadioButton* makePreset(QWidget* parent, const char* name, int top) {
    return place(new QRadioButton(QString::fromLatin1(name), parent), name, 408, top, 97, 17);
}

// The six preset buttons differ only in their name, their place and the kind they fill in.
struct PresetControl {
    QRadioButton* TMainForm::*button;
    const char* name;
    int top;
    SignalKind kind;
};
constexpr PresetControl kPresets[] = {
    {&TMainForm::pc_rec, "pc_rec", 184, SignalKind::REC},
    {&TMainForm::pc_send, "pc_send", 200, SignalKind::SEND},
    {&TMainForm::pc_ack, "pc_ack", 216, SignalKind::ACK},
    {&TMainForm::pc_epar, "pc_epar", 232, SignalKind::EPAR},
    {&TMainForm::pc_eack, "pc_eack", 248, SignalKind::EACK},
    {&TMainForm::pc_end, "pc_end", 264, SignalKind::END},
};

}  // namespace

void TMainForm::placePresets(QWidget* client) {
    for (const PresetControl& preset : kPresets) {
        this->*preset.button = makePreset(client, preset.name, preset.top);
    }
}

void TMainForm::placeBitBoxes(QWidget* client) {
    Bit7 = makeBitBox(client, "Bit7", 392);
    Bit6 = makeBitBox(client, "Bit6", 408);
    Bit5 = makeBitBox(client, "Bit5", 424);
    Bit4 = makeBitBox(client, "Bit4", 440);
    Bit0 = makeBitBox(client, "Bit0", 504);
    Bit3 = makeBitBox(client, "Bit3", 456);
    Bit2 = makeBitBox(client, "Bit2", 472);
    Bit1 = makeBitBox(client, "Bit1", 488);
}

void TMainForm::wirePresets() {
    // A preset is chosen when its button becomes checked, by mouse or by
    // keyboard; the handler unchecks it again, so choosing it twice works twice.
    for (const PresetControl& preset : kPresets) {
        const SignalKind kind = preset.kind;
        connect(this->*preset.button, &QRadioButton::toggled, this, [this, kind](bool checked) {
            if (checked) {
                guarded([&] { presetClick(kind); });
            }
        });
    }
    // Moving through the set with the arrow keys chooses the button reached,
    // as it does in the radio groups of the desktops the tool came from.
    for (QRadioButton* button : presetButtons()) {
        button->installEventFilter(this);
    }
}

bool TMainForm::choosePresetByArrow(QRadioButton* from, int key) {
    const auto presets = presetButtons();
    const std::size_t count = presets.size();
    std::size_t step = 0;
    if (key == Qt::Key_Down || key == Qt::Key_Right) {
        step = 1;
    } else if (key == Qt::Key_Up || key == Qt::Key_Left) {
        step = count - 1;
    } else {
        return false;
    }
    const auto at =
        static_cast<std::size_t>(std::find(presets.begin(), presets.end(), from) - presets.begin());
    QRadioButton* next = presets[(at + step) % count];
    next->setFocus(Qt::OtherFocusReason);
    next->click();
    return true;
}

std::array<QRadioButton*, 6> TMainForm::presetButtons() const {
    return {pc_rec, pc_send, pc_ack, pc_epar, pc_eack, pc_end};
}

std::array<QCheckBox*, 8> TMainForm::bitBoxes() const {
    return {Bit0, Bit1, Bit2, Bit3, Bit4, Bit5, Bit6, Bit7};
}

std::uint8_t TMainForm::GetBitPattern() const {
    const auto boxes = bitBoxes();
    std::uint8_t pattern = 0;
    for (std::size_t bit = 0; bit < boxes.size(); ++bit) {
        if (boxes[bit]->isChecked()) {
            pattern |= static_cast<std::uint8_t>(1u << bit);
        }
    }
    return pattern;
}

void TMainForm::clearBitPattern() {
    for (QCheckBox* box : bitBoxes()) {
        box->setChecked(false);
    }
}

void TMainForm::SetBitPattern(bool b7, bool b6, bool b5, bool b4, bool b3, bool b2, bool b1,
                              bool b0) {
    Bit7->setChecked(b7);
    Bit6->setChecked(b6);
    Bit5->setChecked(b5);
    Bit4->setChecked(b4);
    Bit3->setChecked(b3);
    Bit2->setChecked(b2);
    Bit1->setChecked(b1);
    Bit0->setChecked(b0);
}

void TMainForm::presetClick(SignalKind kind) {
    const auto* preset =
        std::find_if(std::begin(kPresets), std::end(kPresets),
                     [kind](const PresetControl& control) { return control.kind == kind; });
    QRadioButton* button = this->*preset->button;
    const std::uint8_t byte = PresetByte(kind);
    SetBitPattern(byte & 0x80, byte & 0x40, byte & 0x20, byte & 0x10, false, false, false, false);
    // A radio button in an exclusive set cannot be unchecked directly.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

void TMainForm::pc_recClick() {
    presetClick(SignalKind::REC);
}
void TMainForm::pc_sendClick() {
    presetClick(SignalKind::SEND);
}
void TMainForm::pc_ackClick() {
    presetClick(SignalKind::ACK);
}
void TMainForm::pc_eparClick() {
    presetClick(SignalKind::EPAR);
}
void TMainForm::pc_eackClick() {
    presetClick(SignalKind::EACK);
}
void TMainForm::pc_endClick() {
    presetClick(SignalKind::END);
}

void TMainForm::Button_SendBitsClick() {
    const std::uint8_t pattern = GetBitPattern();
    // Queued behind whatever is being sent, so the line carries the user's order.
    sendWhenOpen(
        [this, pattern] {
            m_comPort->Send({std::string(1, static_cast<char>(pattern))},
                            [this](const SendResult& result) { sendEnded(result); });
            sendQueued();
        },
        [this, pattern](std::exception_ptr) {
            // Nothing went, so the pattern is not lost: it comes back unless the boxes were
            // set meanwhile.
            if (GetBitPattern() == 0) {
                SetBitPattern(pattern & 0x80, pattern & 0x40, pattern & 0x20, pattern & 0x10,
                              pattern & 0x08, pattern & 0x04, pattern & 0x02, pattern & 0x01);
            }
        });
    if (!HoldBits->isChecked()) {
        clearBitPattern();
    }
}

void TMainForm::CopyButtonClick() {
    // The all-clear pattern is the byte 0x00 and is added like any other: the
    // panes hold zero bytes.
    const char byte = static_cast<char>(GetBitPattern());
    appendToPane(*SendMemo, std::string_view(&byte, 1));
    if (!HoldBits->isChecked()) {
        clearBitPattern();
    }
}

}  // namespace vexto
