// The bit pattern panel worked through the window, with a pseudo-terminal as the device.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "qt/text_pane.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// Works the panel by the object names of its widgets. The boxes are set directly, without mouse or
// focus, while the result is read back through the form, so a test sees the pattern the window
// would send.
class BitPanelTest : public MainWindowTest {
protected:
    void tick(int bit, bool on = true) {
        find<QCheckBox>(("Bit" + std::to_string(bit)).c_str())->setChecked(on);
    }
    // Sets all eight boxes, clearing those whose bit is 0, so nothing of an earlier pattern stays.
    // 0xC2, for example, ticks bits 7, 6 and 1.
    void setPattern(std::uint8_t byte) {
        for (int bit = 0; bit < 8; ++bit)
            tick(bit, (byte >> bit) & 1);
    }
    std::uint8_t pattern() { return form().GetBitPattern(); }
    // The presets act as push buttons: once one has been applied, none of the set may stay
    // checked, or the panel would show a choice that the boxes no longer have to match.
    bool anyPresetChecked() {
        for (const char* name : {"pc_rec", "pc_send", "pc_ack", "pc_epar", "pc_eack", "pc_end"}) {
            if (find<QRadioButton>(name)->isChecked())
                return true;
        }
        return false;
    }
};

// The boxes have no captions; their tooltips say which bit each is and what it weighs.
TEST_F(BitPanelTest, EachBitBoxNamesItsBitAndWeight) {
    const char* tips[] = {"bit 0, 0x01", "bit 1, 0x02", "bit 2, 0x04", "bit 3, 0x08",
                          "bit 4, 0x10", "bit 5, 0x20", "bit 6, 0x40", "bit 7, 0x80"};
    for (int bit = 0; bit < 8; ++bit) {
        auto* box = find<QCheckBox>(("Bit" + std::to_string(bit)).c_str());
        EXPECT_EQ(box->toolTip(), tips[bit]);
        EXPECT_TRUE(box->text().isEmpty());
    }
}

TEST_F(BitPanelTest, EachPresetSetsItsKindAndClearsTheNumber) {
    const struct {
        const char* button;
        std::uint8_t byte;
    } presets[] = {{"pc_rec", 0xC0},  {"pc_send", 0xE0}, {"pc_ack", 0xA0},
                   {"pc_epar", 0xB0}, {"pc_eack", 0x90}, {"pc_end", 0xF0}};
    showAndActivate();
    for (const auto& p : presets) {
        // The three starting patterns show that a preset replaces the whole byte. From 0x4F,
        // pc_rec must set bit 7 and clear the low four bits to reach 0xC0; merely adding its bits
        // would give 0xCF.
        for (const std::uint8_t before :
             {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x4F)}) {
            setPattern(before);
            QTest::mouseClick(find<QRadioButton>(p.button), Qt::LeftButton);
            EXPECT_EQ(pattern(), p.byte) << p.button << " after " << int(before);
            EXPECT_FALSE(anyPresetChecked()) << p.button;
        }
    }
}

TEST_F(BitPanelTest, APresetChosenByKeyboardAppliesToo) {
    showAndActivate();
    setPattern(0x0F);
    auto* button = find<QRadioButton>("pc_epar");
    // Key presses go by focus, which needs the window active; hence showAndActivate() first.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(pattern(), 0xB0);
    EXPECT_FALSE(anyPresetChecked());

    // The arrow keys move through the set and choose the button they reach, round the ends.
    const struct {
        Qt::Key key;
        const char* reached;
        std::uint8_t byte;
    } moves[] = {{Qt::Key_Down, "pc_eack", 0x90},
                 {Qt::Key_Right, "pc_end", 0xF0},
                 {Qt::Key_Down, "pc_rec", 0xC0},
                 {Qt::Key_Up, "pc_end", 0xF0},
                 {Qt::Key_Left, "pc_eack", 0x90}};
    for (const auto& m : moves) {
        // Puts back a pattern that no preset gives, so the byte checked below must come from this
        // key press.
        setPattern(0x0F);
        // The key goes to the button the previous row reached, so the rows depend on their order;
        // the first starts from pc_epar.
        QTest::keyClick(QApplication::focusWidget(), m.key);
        EXPECT_EQ(QApplication::focusWidget(), find<QRadioButton>(m.reached)) << m.reached;
        EXPECT_EQ(pattern(), m.byte) << m.reached;
        EXPECT_FALSE(anyPresetChecked());
    }
}

TEST_F(BitPanelTest, TheTypicalExchange) {
    showAndActivate();
    form().ComPort().SetPort(device->portName());
    QTest::mouseClick(find<QRadioButton>("pc_rec"), Qt::LeftButton);
    // Adds 0x02 to the preset's 0xC0, which makes the 0xC2 read below.
    tick(1);
    click("Button_SendBits");  // opens the closed port first
    EXPECT_EQ(device->read(1), "\xC2");
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Close");
}

TEST_F(BitPanelTest, HoldBitsDecidesWhetherThePatternStays) {
    showAndActivate();
    openOnDevice();
    setPattern(0x35);
    click("Button_SendBits");
    click("Button_SendBits");
    EXPECT_EQ(device->read(2), "\x35\x35");
    // Until here the test relies on the box being ticked from the start, which is why 0x35 went
    // out twice.
    find<QCheckBox>("HoldBits")->setChecked(false);
    click("Button_SendBits");
    EXPECT_EQ(pattern(), 0x00);
    click("Button_SendBits");
    // The first byte leaves before the boxes are cleared, the second is the cleared pattern. The
    // length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(device->read(2), std::string("\x35\x00", 2));
}

TEST_F(BitPanelTest, CopyAppendsThePatternToTheSendPaneWithoutThePort) {
    showAndActivate();
    form().ComPort().SetPort(device->portName());
    auto* sendMemo = find<TextPane>("SendMemo");
    setPattern(0x41);
    click("CopyButton");
    EXPECT_EQ(sendMemo->Text(), "A");
    // A port has been named but not opened, and copying must leave it closed.
    EXPECT_FALSE(form().ComPort().Connected());

    // CR then LF make a line break, which Send leaves out; the all-clear pattern is the byte 0x00.
    find<QCheckBox>("HoldBits")->setChecked(false);
    for (const std::uint8_t byte : {0x0D, 0x0A, 0x42, 0x0D, 0x43, 0x00}) {
        setPattern(byte);
        click("CopyButton");
        EXPECT_EQ(pattern(), 0x00);
    }
    // Seven bytes: A, CR, LF, B, CR, C and zero. Send drops the CR LF pair and keeps the lone CR,
    // which leaves the five read below.
    EXPECT_EQ(sendMemo->Text(), std::string("A\r\nB\rC\0", 7));
    click("SendButton");
    EXPECT_EQ(device->read(5), std::string("AB\rC\0", 5));
}

TEST_F(BitPanelTest, SendBitsOnAMissingPortShowsTheErrorAndKeepsTheBoxes) {
    showAndActivate();
    form().ComPort().SetPort("ttyVextoNoSuchPort");
    find<QCheckBox>("HoldBits")->setChecked(false);
    setPattern(0xC2);
    click("Button_SendBits");
    // Comparing the whole list also proves that just one message appeared.
    EXPECT_EQ(errors, QStringList{"Unable to open com port (win error code: 2)\n"
                                  "ttyVextoNoSuchPort: no such device. Choose the port of "
                                  "your adapter (Settings or the port list)."});
    // HoldBits is off, yet the pattern stays: the boxes are cleared after a successful send, not
    // after a failed one, so the user can try again.
    EXPECT_EQ(pattern(), 0xC2);
}

}  // namespace
}  // namespace vexto::test
