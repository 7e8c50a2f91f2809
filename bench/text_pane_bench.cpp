// Appending decoded signal text to a text pane at line speed, its memory per stored byte, and
// painting and re-wrapping the full pane.
//
//   bench_text_pane [MB per run, default 1000]
//
// Each workload runs on a narrow pane (the receive pane's width) and on a wide one: first into
// the model alone, then into a shown pane whose view follows the end, with the event loop run
// as often as the window does between hand-overs, so that it paints the way it does while
// receiving. Times are wall clock and the main thread's processor time (the second does not grow
// as much when other programs share the machine).
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "pane/text_pane_model.h"
#include "proc_status.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMB = 1e6;
constexpr std::size_t kAppendSize = 4096;
// The window returns to its event loop between hand-overs; the pane itself paints at most once
// per frame of its own.
constexpr auto kEventLoopEvery = std::chrono::milliseconds(4);

// Where the main thread's time went so far.
struct Clocks {
    Clock::time_point wall;
    double processor;  // user and system time of this thread
    double system;     // of which in the kernel, mostly providing fresh zeroed memory; counted
                       // in ticks, so only a long stretch gives a figure

    static Clocks now() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {Clock::now(), double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9,
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
    }
    Clocks operator-(const Clocks& earlier) const {
        return {Clock::time_point() + (wall - earlier.wall), processor - earlier.processor,
                system - earlier.system};
    }
    Clocks& operator+=(const Clocks& more) {
        wall += more.wall.time_since_epoch();
        processor += more.processor;
        system += more.system;
        return *this;
    }
    double wallSeconds() const {
        return std::chrono::duration<double>(wall.time_since_epoch()).count();
    }
};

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

struct Workload {
    const char* name;
    std::string pool;
};

struct Width {
    const char* name;
    int pixels;
};

struct Timing {
    Clocks total{};
    Clocks firstTenth{};
    Clocks lastTenth{};
    Clocks eventLoop{};
};

// Appends `total` bytes from the pool in `kAppendSize` pieces; `runEventLoop` runs now and then.
template <typename AppendFn, typename EventLoopFn>
Timing appendAll(const std::string& pool, std::size_t total, AppendFn append,
                 EventLoopFn runEventLoop) {
    const std::size_t tenth = total / 10 / kAppendSize * kAppendSize;
    const Clocks start = Clocks::now();
    Clocks lastTenthStart = start;
    auto lastEventLoop = start.wall;
    Timing timing;
    std::size_t offset = 0;
    for (std::size_t done = 0; done < total; done += kAppendSize) {
        if (offset + kAppendSize > pool.size()) {
            offset = 0;
        }
        append(std::string_view(pool).substr(offset, kAppendSize));
        offset += kAppendSize;
        if (Clock::now() - lastEventLoop >= kEventLoopEvery) {
            const Clocks before = Clocks::now();
            runEventLoop();
            const Clocks after = Clocks::now();
            timing.eventLoop += after - before;
            lastEventLoop = after.wall;
        }
        if (done + kAppendSize == tenth) {
            timing.firstTenth = Clocks::now() - start;
        }
        if (done + kAppendSize == total - tenth) {
            lastTenthStart = Clocks::now();
        }
    }
    runEventLoop();
    const Clocks end = Clocks::now();
    timing.total = end - start;
    timing.lastTenth = end - lastTenthStart;
    return timing;
}

void printTiming(const char* what, std::size_t total, const Timing& t, bool eventLoop = false) {
    const double megabytes = double(total) / kMB;
    const double tenth = double(total / 10 / kAppendSize * kAppendSize) / kMB;
    std::printf("  %-34s %5.0f MB/s wall, %5.0f MB/s processor (%2.0f%% of it in the kernel)\n",
                what, megabytes / t.total.wallSeconds(), megabytes / t.total.processor,
                100 * t.total.system / t.total.processor);
    std::printf("  %-34s first tenth %5.0f MB/s, last tenth %5.0f MB/s\n", "  processor time,",
                tenth / t.firstTenth.processor, tenth / t.lastTenth.processor);
    if (eventLoop) {
        std::printf("  %-34s %.0f%% of the wall time, %.0f%% of the processor time\n",
                    "  of which in the event loop:",
                    100 * t.eventLoop.wallSeconds() / t.total.wallSeconds(),
                    100 * t.eventLoop.processor / t.total.processor);
    }
}

void runWorkload(const Workload& workload, const Width& width, std::size_t total) {
    vexto::TextPane pane;
    pane.resize(width.pixels, width.pixels < 400 ? 137 : 600);
    pane.show();
    QApplication::processEvents();
    const int columns = pane.columns();
    std::printf("%s, %s pane (%d px, %d columns), %zu MB in %zu-byte appends:\n", workload.name,
                width.name, width.pixels, columns, total >> 20, kAppendSize);
    {
        vexto::TextPaneModel model;
        model.setColumns(columns);
        model.rowCount();
        const Timing t = appendAll(
            workload.pool, total,
            [&](std::string_view bytes) {
                model.replace(model.size(), 0, bytes);
                model.rowCount();
            },
            [] {});
        printTiming("model alone, rows kept up:", total, t);
        std::printf("  %-34s %.4f bytes per stored byte (%zu rows)\n",
                    "model's memory:", double(model.allocatedBytes()) / double(model.size()),
                    model.rowCount());
    }
    {
        const long rssBefore = vexto::bench::ProcStatusKb("VmRSS");
        const Timing t = appendAll(
            workload.pool, total, [&](std::string_view bytes) { pane.Append(bytes); },
            [] { QApplication::processEvents(); });
        const long rssAfter = vexto::bench::ProcStatusKb("VmRSS");
        printTiming("shown pane, following the end:", total, t, true);
        std::printf("  %-34s %.4f bytes per stored byte allocated, %.4f resident\n",
                    "pane's memory:", double(pane.allocatedBytes()) / double(pane.Size()),
                    double(rssAfter - rssBefore) * 1024 / double(pane.Size()));

        QScrollBar* bar = pane.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        constexpr int kPaints = 20;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kPaints; ++i) {
            pane.viewport()->repaint();
        }
        std::printf("  %-34s %.3f ms\n",
                    "paint scrolled to the middle:", double(timer.nsecsElapsed()) / 1e6 / kPaints);

        timer.start();
        pane.resize(width.pixels * 4 / 5, pane.height());
        pane.viewport()->repaint();
        std::printf("  %-34s %.1f ms (%d columns, %d rows)\n",
                    "re-wrap after a width change:", double(timer.nsecsElapsed()) / 1e6,
                    pane.columns(), bar->maximum() + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::size_t total =
        std::min<std::size_t>(megabytes << 20, vexto::TextPaneModel::kMaxBytes) / kAppendSize *
        kAppendSize;

    const Workload workloads[] = {{"One endless line", decodedPool(false)},
                                  {"CR LF every 80", decodedPool(true)}};
    const Width widths[] = {{"narrow", 273}, {"wide", 800}};

    // The first fill of fresh memory also pays for the system to provide it at all (on a virtual
    // machine, for the host to back it), which later fills of the same size do not; it runs once
    // before the measured ones.
    {
        vexto::TextPaneModel model;
        const Timing t = appendAll(
            workloads[0].pool, total,
            [&](std::string_view bytes) { model.replace(model.size(), 0, bytes); }, [] {});
        printTiming("warm-up fill, model alone:", total, t);
    }
    for (const Workload& workload : workloads) {
        for (const Width& width : widths) {
            runWorkload(workload, width, total);
        }
    }
    return 0;
}
