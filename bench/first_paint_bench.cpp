// The time from the end of a 200 MB burst into the shown receive pane to its first completed
// paint: what a user waits for after a device has flooded the line. The burst arrives in
// hand-overs of the size the window sees under load, with no return to the event loop between
// them, as when the window's handler runs them back to back; the pane follows the end.
//
//   bench_first_paint [MB per burst, default 200]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"

namespace {

constexpr std::size_t kHandOver = 256 * 1024;

// Counts the viewport's paints.
class PaintWatch : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The pane takes the line's bytes where it keeps them, else the text they show as.
template <class Pane>
void receive(Pane& pane, std::string_view raw) {
    if constexpr (requires { pane.AppendReceived(raw); }) {
        pane.AppendReceived(raw);
    } else {
        pane.Append(vexto::DecodeSignalText(raw));
    }
}

std::string pool(bool randomBytes) {
    std::mt19937_64 random(7);
    std::string raw(4 * kHandOver, '\0');
    for (char& c : raw) {
        // Plain text: printable bytes that show as themselves, without line breaks.
        c = randomBytes ? static_cast<char>(random() & 0xFF)
                        : static_cast<char>('p' + static_cast<int>(random() % 11));
    }
    return raw;
}

void measure(const char* what, bool randomBytes, std::size_t burst) {
    const std::string raw = pool(randomBytes);
    vexto::TextPane pane;
    pane.setHoldsReceivedText(true);
    pane.resize(1200, 800);
    pane.show();
    PaintWatch watch;
    pane.viewport()->installEventFilter(&watch);
    QApplication::processEvents();
    QElapsedTimer fill;
    fill.start();
    std::size_t sent = 0;
    for (std::size_t i = 0; sent < burst; ++i) {
        const std::size_t take = std::min(kHandOver, burst - sent);
        receive(pane, std::string_view(raw).substr((i % 4) * kHandOver, take));
        sent += take;
    }
    const double fillS = double(fill.nsecsElapsed()) / 1e9;
    const int paintsBefore = watch.paints;
    QElapsedTimer timer;
    timer.start();
    // The update the appends asked for is posted; the first paint completes inside one of these
    // passes of the event loop.
    while (watch.paints == paintsBefore) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const double firstPaintMs = double(timer.nsecsElapsed()) / 1e6;
    QElapsedTimer again;
    again.start();
    pane.viewport()->repaint();
    const double nextPaintMs = double(again.nsecsElapsed()) / 1e6;
    std::printf(
        "%-28s %5.0f MB received in %.2f s (%.0f MB shown): first paint after it %.1f ms, "
        "the next one %.2f ms\n",
        what, double(burst) / 1e6, fillS, double(pane.Size()) / 1e6, firstPaintMs, nextPaintMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    const double mb = argc > 1 ? std::atof(argv[1]) : 200.0;
    const auto burst = static_cast<std::size_t>(mb * 1e6);
    measure("random bytes", true, burst);
    measure("text without line breaks", false, burst);
    return 0;
}
