// Appending, painting and re-wrapping a text pane holding 100 MB of decoded signal text.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "proc_status.h"
#include "signal/signal_codes.h"
#include "window/text_pane.h"

namespace {

constexpr std::size_t kTotal = 100u << 20;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kPaintEvery = 1u << 20;
constexpr std::size_t kTenMb = 10u << 20;

// About 1 MB of received-looking text, reused cyclically so the source does not weigh on the
// memory figures. Without CR and tab, the text has no line break and no blank to wrap at.
std::string decodedPool(bool crLfEvery80) {
    std::mt19937 random(1);
    std::string raw;
    while (raw.size() < (1u << 20) / 6) {
        auto byte = static_cast<char>(random() & 0xFF);
        if (byte == '\r' || byte == '\t') {
            byte = 'x';
        }
        raw.push_back(byte);
    }
    const std::string decoded = vexto::DecodeSignalText(raw);
    if (!crLfEvery80) {
        return decoded;
    }
    std::string lines;
    for (std::size_t i = 0; i < decoded.size(); i += 80) {
        lines.append(decoded, i, 80);
        lines.append("\r\n");
    }
    return lines;
}

struct AppendResult {
    double totalSeconds;
    double firstTenSeconds;
    double lastTenSeconds;
};

AppendResult appendAll(vexto::TextPane& pane, const std::string& pool) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto tenStart = start;
    AppendResult result{};
    std::size_t offset = 0;
    for (std::size_t done = 0; done < kTotal; done += kChunk) {
        if (offset + kChunk > pool.size()) {
            offset = 0;
        }
        pane.Append(std::string_view(pool).substr(offset, kChunk));
        offset += kChunk;
        const std::size_t now = done + kChunk;
        if (now % kPaintEvery == 0) {
            pane.viewport()->repaint();
            QApplication::processEvents();
        }
        if (now == kTenMb) {
            result.firstTenSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (now == kTotal - kTenMb) {
            tenStart = Clock::now();
        }
    }
    const auto end = Clock::now();
    result.totalSeconds = std::chrono::duration<double>(end - start).count();
    result.lastTenSeconds = std::chrono::duration<double>(end - tenStart).count();
    return result;
}

void printAppend(const char* title, const AppendResult& r) {
    std::printf("%s\n", title);
    std::printf("  total %.2f s, %.1f MB/s\n", r.totalSeconds, 100.0 / r.totalSeconds);
    std::printf("  first 10 MB %.3f s (%.1f MB/s), last 10 MB %.3f s (%.1f MB/s)\n",
                r.firstTenSeconds, 10.0 / r.firstTenSeconds, r.lastTenSeconds,
                10.0 / r.lastTenSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    const std::string endless = decodedPool(false);
    const std::string broken = decodedPool(true);
    {
        vexto::TextPane pane;
        pane.resize(800, 600);
        pane.show();
        QApplication::processEvents();
        std::printf("pane: %d columns, %zu-byte appends, paint after every MB\n", pane.columns(),
                    kChunk);

        const long rssBefore = vexto::bench::ProcStatusKb("VmRSS");
        const AppendResult endlessResult = appendAll(pane, endless);
        const long peak = vexto::bench::ProcStatusKb("VmHWM");
        const long rssAfter = vexto::bench::ProcStatusKb("VmRSS");
        printAppend("100 MB, no line break:", endlessResult);
        std::printf("  memory per stored byte: peak %.3f, resident %.3f, pane's own %.3f\n",
                    double(peak - rssBefore) * 1024 / double(pane.Size()),
                    double(rssAfter - rssBefore) * 1024 / double(pane.Size()),
                    double(pane.allocatedBytes()) / double(pane.Size()));

        QScrollBar* bar = pane.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        constexpr int kPaints = 20;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kPaints; ++i) {
            pane.viewport()->repaint();
        }
        std::printf("paint one screen scrolled to the middle: %.3f ms\n",
                    double(timer.nsecsElapsed()) / 1e6 / kPaints);

        timer.start();
        pane.resize(640, 600);
        pane.viewport()->repaint();
        std::printf("re-wrap after a width change (%d columns, %zu rows): %.1f ms\n",
                    pane.columns(), static_cast<std::size_t>(bar->maximum()) + 1,
                    double(timer.nsecsElapsed()) / 1e6);
    }
    {
        vexto::TextPane pane;
        pane.resize(800, 600);
        pane.show();
        QApplication::processEvents();
        const AppendResult brokenResult = appendAll(pane, broken);
        printAppend("100 MB, CR LF every 80 characters:", brokenResult);
        std::printf("  pane's own memory per stored byte %.3f\n",
                    double(pane.allocatedBytes()) / double(pane.Size()));
    }
    return 0;
}
