// The panes' reading aids: painting a full screen with tag colours and the arrival margin, and
// Find through a full (1 GiB) pane.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pane/text_pane_find.h"
#include "pane/text_pane_model.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// Received-looking text: random bytes decoded, so that about two thirds of it is tags, with a
// line break now and then. It never holds "!".
std::string rawPool(std::size_t rawBytes) {
    std::mt19937 random(3);
    std::string raw;
    while (raw.size() < rawBytes) {
        auto byte = static_cast<char>(random() & 0xFF);
        if (byte == '!') {
            byte = 'x';
        }
        raw.push_back(byte);
        if (random() % 50 == 0) {
            raw.append("\r\n");
        }
    }
    return raw;
}

// The median and the fastest of several paints: the machine is shared, and a mean would
// measure the neighbours.
QString paintMs(vexto::TextPane& pane, int paints) {
    std::vector<double> times;
    for (int i = 0; i < paints; ++i) {
        QElapsedTimer timer;
        timer.start();
        // repaint() paints before it returns, whereas update() would only queue the work, so the
        // timer spans one complete paint.
        pane.viewport()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 50 paints the median is the sorted entry 25, the upper of the two middle ones. At least
    // one paint is needed, or both lookups read an empty vector.
    return QStringLiteral("median %1 ms, fastest %2 ms")
        .arg(times[times.size() / 2], 0, 'f', 3)
        .arg(times.front(), 0, 'f', 3);
}

void benchPaint() {
    const std::string pool = rawPool(1u << 20);
    vexto::TextPane pane;
    pane.setHoldsReceivedText(true);
    // A whole screen of the machine's size, else full HD.
    QSize size(1920, 1080);
    if (QScreen* screen = QGuiApplication::primaryScreen();
        screen && screen->size().width() > 800) {
        size = screen->size();
    }
    pane.resize(size);
    pane.show();
    QApplication::processEvents();
    // Chunks of about 100 bytes as shown, each with its time, received as the window does.
    const auto start = std::chrono::system_clock::now();
    std::size_t chunks = 0;
    for (std::size_t pos = 0; pos < pool.size(); pos += 23, ++chunks) {
        pane.setNextArrival(start + std::chrono::milliseconds(chunks * 3));
        pane.AppendReceived(std::string_view(pool).substr(pos, 23));
    }
    QScrollBar* bar = pane.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    constexpr int kPaints = 50;
    std::printf("paint a %dx%d pane (%d columns, %d rows shown), %zu chunks:\n", size.width(),
                size.height(), pane.columns(), bar->pageStep(), chunks);
    pane.setHoldsReceivedText(false);
    std::printf("  plain text:                      %s\n", qPrintable(paintMs(pane, kPaints)));
    pane.setHoldsReceivedText(true);
    std::printf("  tag colours:                     %s\n", qPrintable(paintMs(pane, kPaints)));
    pane.setArrivalTimesShown(true);
    std::printf("  tag colours and arrival margin:  %s\n", qPrintable(paintMs(pane, kPaints)));
    const std::size_t top = pane.firstVisibleRow() * static_cast<std::size_t>(pane.columns());
    pane.setSelection(top, top + 20 * static_cast<std::size_t>(pane.columns()));
    bar->setValue(bar->maximum() / 2);
    std::printf("  ... with a selection on screen:  %s\n", qPrintable(paintMs(pane, kPaints)));
}

// Find through 1 GiB of text as shown, held as that text (a pane of typed or loaded text) or
// as the line bytes it decodes from (the receive pane).
void findThrough(bool lineBytes) {
    const std::string raw = rawPool(1u << 20);
    const std::string pool = vexto::DecodeSignalText(raw);
    vexto::TextPaneModel model;
    model.setKeepsLineBytes(lineBytes);
    const auto fillStart = Clock::now();
    while (model.size() < vexto::TextPaneModel::kMaxBytes) {
        if (lineBytes) {
            model.appendReceived(raw);
            continue;
        }
        const std::size_t take =
            std::min(pool.size(), vexto::TextPaneModel::kMaxBytes - model.size());
        model.replace(model.size(), 0, std::string_view(pool).substr(0, take));
    }
    std::printf(
        "find through a full pane of %.2f GiB shown, held as %s (%.2f GiB; filled in "
        "%.1f s):\n",
        double(model.size()) / double(1u << 30), lineBytes ? "line bytes" : "shown text",
        double(model.heldBytes()) / double(1u << 30),
        std::chrono::duration<double>(Clock::now() - fillStart).count());
    const struct {
        const char* what;
        std::string needle;
    } cases[] = {
        {"absent, rare first byte", "!needle"},
        {"absent, a tag then more", "<AVR_REC:8>!"},
        {"absent, 40 bytes", std::string(39, 'p') + "!"},
        // Text that line bytes can show, so that the receive pane searches its bytes for it.
        {"absent, shown as themselves", "qrstuvwxyz"},
        {"absent, a tag then text", "<END3>qrstuvwxyz"},
        // Tags only go up to 15, so no byte shows this.
        {"absent, from inside a tag", "REC:99>"},
        // Ends with a tag's beginning, which any of the 80 bytes shown as "<AVR_..." gives;
        // "qrs" followed by one of them never occurs in the pool.
        {"absent, text then a tag's head", "qrs<AVR_"},
        // Begins inside the one tag that ends so, then text.
        {"absent, a tag's tail then text", "C:9>qrs"},
        // Begins inside a tag ("3>" ends a dozen of them), then text, then a tag's beginning.
        {"absent, tail, text, head", "3>xyz<AVR_"},
    };
    for (const auto& c : cases) {
        auto t = Clock::now();
        const auto forward = vexto::FindNextWrapping(model, c.needle, model.size() / 3);
        const double forwardS = std::chrono::duration<double>(Clock::now() - t).count();
        t = Clock::now();
        const auto backward = vexto::FindPreviousWrapping(model, c.needle, model.size() / 3);
        const double backwardS = std::chrono::duration<double>(Clock::now() - t).count();
        const double gib = double(model.size()) / double(1u << 30);
        std::printf("  %-31s next %.3f s (%.2f GiB/s), previous %.3f s (%.2f GiB/s)%s\n", c.what,
                    forwardS, gib / forwardS, backwardS, gib / backwardS,
                    forward || backward ? "  UNEXPECTED MATCH" : "");
    }
}

void benchFind() {
    findThrough(false);
    findThrough(true);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the default must be set
    // before that. A value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    // "paint" or "find" runs one half alone, for a profiler.
    const std::string only = argc > 1 ? argv[1] : "";
    // Any other word, or no argument, passes both tests and runs both halves.
    if (only != "find") {
        benchPaint();
    }
    if (only != "paint") {
        benchFind();
    }
    return 0;
}
