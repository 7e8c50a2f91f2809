// The Timeline window's table over 1,000,000 rows: the time of each frame while scrolling
// (page by page, and jumps to places far apart), and the memory a row of 16 bytes takes.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "proc_status.h"
#include "qt/timeline_window.h"
#include "support/private_home.h"

using namespace std::chrono_literals;

namespace {

// The main thread's CPU time: on a machine shared with other work the wall clock of a frame
// says more about the others than about the frame.
double threadMs() {
    // The clock belongs to the calling thread, so only the difference of two readings taken on the
    // same thread means anything. For example, 2 s and 500,000,000 ns give 2500 ms.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. The index
// is rounded down without interpolation: for 2000 samples, 0.99 gives 0.99 * 1999 = 1979.01, so
// element 1979, and 1.0 gives the maximum. The list must not be empty, as size() - 1 would wrap
// round.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    constexpr std::size_t kRows = 1'000'000;

    // Read after QApplication exists and before the store does, so the difference leaves out what
    // Qt's start-up took.
    const long rssBefore = vexto::bench::ProcStatusKb("VmRSS");
    vexto::TimelineStore store(std::size_t{1} << 30);
    // The callback holds a reference to the store, which is therefore declared first and destroyed
    // last.
    vexto::TimelineBuilder builder(10ms,
                                   [&](vexto::TimelineRow&& row) { store.Add(std::move(row)); });
    const auto start = std::chrono::steady_clock::time_point(1h);
    // 16-byte rows, the two directions taking turns, a signal and its answer among them.
    for (std::size_t i = 0; i < kRows; ++i) {
        const bool sent = i % 2 == 0;
        // Both texts come to 16 bytes with their leading byte and line ending, which the 16 passed
        // to RowCost below relies on.
        std::string bytes = sent ? std::string("\xC3") + "status? 123456\r"
                                 : "\x43"
                                   "ok 0123456789\r\n";
        builder.Add({sent ? vexto::LineDirection::Sent : vexto::LineDirection::Received,
                     start + std::chrono::microseconds(500 * i), std::move(bytes)});
    }
    // No further chunk follows to end the last row, so it is ended here, before memory and size
    // are read.
    builder.EndRow();
    const long rssAfter = vexto::bench::ProcStatusKb("VmRSS");
    std::printf(
        "memory per 16-byte row: %.1f bytes counted against KeepMiB, %.1f bytes resident "
        "(%zu rows)\n",
        static_cast<double>(store.MemoryBytes()) / static_cast<double>(store.Size()),
        static_cast<double>(rssAfter - rssBefore) * 1024 / static_cast<double>(store.Size()),
        store.Size());
    std::printf("64 MiB keeps %zu such rows\n",
                (std::size_t{64} << 20) / vexto::TimelineStore::RowCost(16, 0));

    const vexto::WallClockMapping clock;
    vexto::TimelineModel model(store, builder, clock, nullptr);
    model.Reset();
    QTableView view;
    view.setModel(&model);
    vexto::TimelineWindow::SetUpRowsView(view);
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();

    QScrollBar* bar = view.verticalScrollBar();
    std::vector<double> pageFrames;
    std::vector<double> jumpFrames;
    std::vector<double> pageCpu;
    std::vector<double> jumpCpu;
    QElapsedTimer timer;
    // Both clocks cover the same work. repaint() paints at once instead of queuing an update, and
    // processEvents() then handles what the scrolling left in the queue, so that it isn't charged
    // to the next frame.
    auto frame = [&](int value, std::vector<double>& into, std::vector<double>& cpu) {
        timer.start();
        const double cpuStart = threadMs();
        bar->setValue(value);
        view.viewport()->repaint();
        QApplication::processEvents();
        into.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadMs() - cpuStart);
    };
    for (int i = 0; i < 2000; ++i) {
        frame(std::min(bar->maximum(), bar->value() + bar->pageStep()), pageFrames, pageCpu);
    }
    // The fixed seed gives the same jumps on every run, so results can be compared.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // The + 1 makes the last scroll position reachable: the remainder runs from 0 to maximum()
        // inclusive.
        frame(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1)), jumpFrames,
              jumpCpu);
    }
    std::printf(
        "scrolling %d rows, %d visible: page by page p50 %.2f ms, p99 %.2f ms, max %.2f "
        "ms; jumps p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 under 16 ms)\n",
        model.rowCount(), view.viewport()->height() / view.verticalHeader()->defaultSectionSize(),
        percentile(pageFrames, 0.5), percentile(pageFrames, 0.99), percentile(pageFrames, 1.0),
        percentile(jumpFrames, 0.5), percentile(jumpFrames, 0.99), percentile(jumpFrames, 1.0));
    std::printf(
        "  the same in the main thread's CPU time: page by page p50 %.2f ms, p99 %.2f ms; "
        "jumps p50 %.2f ms, p99 %.2f ms\n",
        percentile(pageCpu, 0.5), percentile(pageCpu, 0.99), percentile(jumpCpu, 0.5),
        percentile(jumpCpu, 0.99));

    // Rows coming in at the end while the view follows them, the oldest dropped at the bound.
    store.SetKeepBytes(store.MemoryBytes());
    std::vector<double> followFrames;
    std::vector<double> followCpu;
    // The last chunk above lies at 500 µs * 999,999, so this is one step after it and time keeps
    // rising.
    const auto later = start + std::chrono::microseconds(500 * kRows);
    for (int i = 0; i < 500; ++i) {
        timer.start();
        const double cpuStart = threadMs();
        // Chunks are 1 ms apart across frames too: frame 0 ends at 19 ms and frame 1 starts at 20
        // ms. An even count per frame keeps the directions alternating over the boundary. Adding
        // the rows is part of the measured time.
        for (int k = 0; k < 20; ++k) {
            builder.Add({k % 2 == 0 ? vexto::LineDirection::Sent : vexto::LineDirection::Received,
                         later + std::chrono::milliseconds(i * 20 + k), "0123456789abcdef"});
        }
        // The model takes in the new rows before the view scrolls, so that the bottom is the
        // current end.
        model.Follow();
        view.scrollToBottom();
        view.viewport()->repaint();
        QApplication::processEvents();
        followFrames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        followCpu.push_back(threadMs() - cpuStart);
    }
    std::printf(
        "following 20 new rows a frame at the bound (%llu dropped): p50 %.2f ms, p99 %.2f "
        "ms (CPU p50 %.2f ms, p99 %.2f ms)\n",
        static_cast<unsigned long long>(store.Dropped()), percentile(followFrames, 0.5),
        percentile(followFrames, 0.99), percentile(followCpu, 0.5), percentile(followCpu, 0.99));
    return 0;
}
