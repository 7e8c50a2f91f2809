// The send bar in the send pane of the window as it opens: its text fits, the whole is its tooltip.
#include "qt/send_bar.h"

#include <QFontMetrics>
#include <QLabel>

#include "qt/text_pane.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

using namespace std::chrono_literals;

// Checks how send progress is worded and shortened, first as plain text against font metrics, then
// in the bar of the real window. Where room is short the rate is dropped first, then the time
// left, and at last the byte count is cut. The bar keeps the whole text for its tooltip whatever
// its label shows.
TEST(SendBarTextTest, TheRateGoesFirstThenTheTimeLeft) {
    // 1,536 bytes in 1.6 s make 960 B/s; the remaining 22,464 need 23.4 s, shown rounded up as 24.
    const SendProgress progress{1536, 24000, 1600ms, true};
    const QFont font;
    const QFontMetrics metrics(font);
    const QString whole = "1,536 / 24,000 bytes, 960 B/s, 24 s left";
    EXPECT_EQ(SendBar::ProgressText(progress), whole);
    const struct {
        QString fits;
        QString shown;
    } cases[] = {
        {whole, whole},
        {"1,536 / 24,000 bytes, 24 s left", "1,536 / 24,000 bytes, 24 s left"},
        {"1,536 / 24,000 bytes", "1,536 / 24,000 bytes"},
    };
    for (const auto& c : cases) {
        // Widths are measured with the same metrics, so the cases hold for whatever font is
        // installed.
        const int width = metrics.horizontalAdvance(c.fits);
        EXPECT_EQ(SendBar::FittedProgressText(progress, metrics, width), c.shown);
        EXPECT_EQ(SendBar::FittedProgressText(progress, metrics, width + 1), c.shown);
    }
    const QString cut = SendBar::FittedProgressText(
        progress, metrics, metrics.horizontalAdvance("1,536 / 24,000 bytes") - 1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
}

class SendBarTest : public MainWindowTest {};

TEST_F(SendBarTest, InTheWindowAsItOpensTheBarShowsWhatFitsAndTellsTheRestInItsTooltip) {
    showAndActivate();
    SendBar& bar = form().SendProgressBar();
    bar.ShowProgress({1536, 24000, 1600ms, true});
    const auto* label = bar.findChild<QLabel*>(QStringLiteral("SendBarText"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(bar.Text(), "1,536 / 24,000 bytes, 960 B/s, 24 s left");
    EXPECT_EQ(bar.toolTip(), bar.Text());
    EXPECT_EQ(label->toolTip(), bar.Text());
    // The form with the time left but no rate is not a prefix of the whole, so this and the next
    // check together leave just the byte count.
    EXPECT_TRUE(bar.Text().startsWith(bar.Shown())) << bar.Shown().toStdString();
    EXPECT_FALSE(bar.Shown().contains("B/s")) << "the rate goes first";
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(bar.Shown()), label->width());

    const QString ended =
        "Port closed: 35,520 of 900,000 bytes were sent; the rest and later "
        "sends were dropped";
    bar.ShowEnded(ended);
    EXPECT_EQ(bar.Text(), ended);
    EXPECT_EQ(bar.toolTip(), ended);
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(bar.Shown()), label->width());
}

}  // namespace
}  // namespace vexto::test
