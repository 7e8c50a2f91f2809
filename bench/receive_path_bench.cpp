// The whole receive path of a shown main window: a writer thread floods the
// pty master as fast as the program takes the bytes, and they go through the
// connection's hand-over, the decoder and the receive pane. Meanwhile a
// clicker thread queues a button click every 50 ms and measures how long it
// waits to be handled.
//
//   bench_receive_path [MB per run, default 200]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proc_status.h"
#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "qt/text_pane.h"
#include "support/private_home.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "window_on_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMB = 1e6;
constexpr std::size_t kWriteBlock = 64 * 1024;
constexpr auto kClickInterval = 50ms;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The source of one run: `total` bytes cut from a pattern that repeats, so the
// writer never waits on making data.
struct Source {
    const char* name;
    std::string pattern;
};

std::string randomPattern() {
    // Large and odd-sized, so blocks do not repeat in step with the write size.
    std::mt19937_64 random(7);
    // This is 16 MiB plus 4099 bytes, 16781315 in all, built once before the timed part.
    std::string bytes((16u << 20) + 4099, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

std::string textPattern() {
    std::string line = "abcdefghijklmnopqrstuvwxyz 0123456789";
    std::string text;
    // Whole lines of 37 bytes are added until 1 MiB is reached, which gives 28340 lines or 1048580
    // bytes. Since the pattern ends on a whole line, the text runs on unbroken when the writer
    // starts over.
    while (text.size() < (1u << 20)) {
        text += line;
    }
    return text;
}

// One point on the curve of input taken over time. The count is cumulative, so samples appended in
// order are sorted by both fields, which timeAt relies on.
struct Sample {
    Clock::time_point at;
    std::size_t consumed;
};

struct RunResult {
    bool complete = false;
    // The same pty read raw, as cat reads it, just before and just after the window's run.
    double catBeforeMBps = 0;
    double catAfterMBps = 0;
    double totalSeconds = 0;
    double firstTenthMBps = 0;
    double lastTenthMBps = 0;
    std::vector<double> clickMs;
    std::size_t clicksPosted = 0;
    std::size_t paneBytes = 0;
    std::size_t paneHeld = 0;  // received bytes the pane holds
    std::size_t paneAllocated = 0;
    std::size_t handOvers = 0;
    double handlerSeconds = 0;
    int clears = 0;
};

// Time at which `target` input bytes had been taken, interpolated between samples.
Clock::time_point timeAt(const std::vector<Sample>& samples, std::size_t target) {
    // Finds the first sample that reaches the target. The vector must not be empty; run() ensures
    // that with a sample of 0 bytes at the start.
    auto it = std::lower_bound(samples.begin(), samples.end(), target,
                               [](const Sample& s, std::size_t t) { return s.consumed < t; });
    if (it == samples.end()) {
        return samples.back().at;
    }
    if (it == samples.begin()) {
        return it->at;
    }
    const Sample& before = *(it - 1);
    // Samples of 1000 bytes at 10 ms and 3000 bytes at 14 ms put a target of 1500 a quarter of the
    // way, at 11 ms. The divisor cannot be 0, because the earlier sample lies below the target and
    // the later one does not.
    const double part = static_cast<double>(target - before.consumed) /
                        static_cast<double>(it->consumed - before.consumed);
    return before.at + std::chrono::duration_cast<Clock::duration>((it->at - before.at) * part);
}

double rateMBps(const std::vector<Sample>& samples, std::size_t from, std::size_t to) {
    const double s = seconds(timeAt(samples, to) - timeAt(samples, from));
    return s > 0 ? static_cast<double>(to - from) / s / kMB : 0;
}

// What the pty itself carries: the same writer, a reader that only reads (as
// `cat` does), in the same process and run as the window's figures.
double catMBps(const Source& source, std::size_t total) {
    vexto::test::PtyPair pty;
    // O_NOCTTY keeps the pty from becoming the controlling terminal. O_NONBLOCK lets an empty read
    // return at once, so that the poll below can bound the wait.
    const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const auto begin = Clock::now();
    std::thread writer([&] {
        std::size_t offset = 0;
        for (std::size_t sent = 0; sent < total;) {
            const std::size_t n =
                std::min({kWriteBlock, total - sent, source.pattern.size() - offset});
            if (!pty.writeMaster(std::string_view(source.pattern).substr(offset, n), 30s)) {
                return;
            }
            sent += n;
            offset = (offset + n) % source.pattern.size();
        }
    });
    std::vector<char> buffer(128 * 1024);
    std::size_t received = 0;
    while (received < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // Thirty seconds without data, or a failed poll, ends the reading. That also covers a
        // writer that gave up, and the short count then yields 0 as the rate.
        if (::poll(&p, 1, 30'000) <= 0) {
            break;
        }
    }
    // The time is taken before the join, so waiting for the writer to finish is not counted.
    const double s = seconds(Clock::now() - begin);
    writer.join();
    ::close(fd);
    return received >= total && s > 0 ? static_cast<double>(total) / s / kMB : 0;
}

class ReceivePathBench : public vexto::bench::WindowOnPty {
public:
    bool start() {
        if (!showAndOpen()) {
            return false;
        }
        // The window's own handler, with the bytes counted on the way in; and a
        // pane kept below its capacity as a user would keep it, with Clear.
        m_form->ComPort().OnRxChar = [this](vexto::TComPort&, int count) {
            if (m_form->RecMemo->HeldBytes() > m_clearAbove) {
                m_form->ClearButton->click();
                ++m_clears;
            }
            const auto handlerStart = Clock::now();
            m_form->ComPortRxChar(count);
            const auto handlerEnd = Clock::now();
            m_inHandler += handlerEnd - handlerStart;
            m_consumed +=
                static_cast<std::size_t>(std::min(count, vexto::TMainForm::kReceiveSlice));
            m_samples.push_back({handlerEnd, m_consumed});
        };
        QObject::connect(m_form->CopyButton, &QPushButton::clicked, m_form.get(), [this] {
            const auto queued = Clock::time_point(Clock::duration(m_clickQueuedAt.load()));
            m_clickMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - queued).count());
            m_clickHandled = true;
        });
        return true;
    }

    RunResult run(const Source& source, std::size_t total) {
        m_form->ClearButton->click();
        m_form->SendMemo->Clear();
        m_consumed = 0;
        m_inHandler = {};
        m_clears = 0;
        m_samples.clear();
        m_samples.reserve(total / 1024 + 16);
        m_clickMs.clear();
        // Room for the biggest slice the handler takes, decoded (12 bytes per byte at most).
        m_clearAbove = vexto::TextPane::kMaxBytes - 12 * vexto::TMainForm::kReceiveSlice;

        std::atomic<bool> running = true;
        std::size_t clicksPosted = 0;
        const auto begin = Clock::now();
        m_samples.push_back({begin, 0});

        std::thread writer([&] {
            std::size_t offset = 0;
            for (std::size_t sent = 0; sent < total && running;) {
                const std::size_t n =
                    std::min({kWriteBlock, total - sent, source.pattern.size() - offset});
                if (!m_pty.writeMaster(std::string_view(source.pattern).substr(offset, n), 30s)) {
                    std::fprintf(stderr, "the writer stalled for 30 s\n");
                    return;
                }
                sent += n;
                offset = (offset + n) % source.pattern.size();
            }
        });

        // Clicks come from outside the main thread, as the window system's do,
        // so a busy main thread cannot delay the queueing itself. The next click
        // waits for the last one to be handled, so clicks never pile up.
        std::thread clicker([&] {
            auto next = Clock::now() + kClickInterval;
            while (running) {
                std::this_thread::sleep_until(next);
                if (!running) {
                    break;
                }
                m_clickHandled = false;
                m_clickQueuedAt = Clock::now().time_since_epoch().count();
                QPushButton* button = m_form->CopyButton;
                QMetaObject::invokeMethod(
                    button,
                    [button] {
                        const QPointF at = QRectF(button->rect()).center();
                        QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at),
                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                        QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                        QApplication::sendEvent(button, &press);
                        QApplication::sendEvent(button, &release);
                    },
                    Qt::QueuedConnection);
                ++clicksPosted;
                while (running && !m_clickHandled) {
                    std::this_thread::sleep_for(1ms);
                }
                next = std::max(next + kClickInterval, Clock::now());
            }
        });

        const bool complete = processUntil([&] { return m_consumed >= total; }, 600s);
        const auto end = Clock::now();
        running = false;
        writer.join();
        clicker.join();
        // Let a click still queued land before the next run starts.
        processUntil([this] { return m_clickHandled.load(); }, 5s);

        RunResult result;
        result.complete = complete;
        result.totalSeconds = seconds(end - begin);
        if (complete) {
            result.firstTenthMBps = rateMBps(m_samples, 0, total / 10);
            result.lastTenthMBps = rateMBps(m_samples, total - total / 10, total);
        }
        result.clickMs = m_clickMs;
        result.clicksPosted = clicksPosted;
        result.paneBytes = m_form->RecMemo->Size();
        result.paneHeld = m_form->RecMemo->HeldBytes();
        result.paneAllocated = m_form->RecMemo->allocatedBytes();
        result.clears = m_clears;
        result.handOvers = m_samples.size() - 1;
        result.handlerSeconds = seconds(m_inHandler);
        return result;
    }

    void clearPane() { m_form->ClearButton->click(); }
    std::size_t consumed() const { return m_consumed; }

private:
    static bool processUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
        return vexto::bench::RunEventLoopUntil(done, timeout);
    }

    std::size_t m_consumed = 0;
    // Pane size above which the handler clears before taking more; set by run().
    std::size_t m_clearAbove = 0;
    Clock::duration m_inHandler{};
    int m_clears = 0;
    std::vector<Sample> m_samples;
    std::vector<double> m_clickMs;
    std::atomic<Clock::rep> m_clickQueuedAt = 0;
    // Starts as true so that the final wait in run() returns at once if no click was ever queued.
    std::atomic<bool> m_clickHandled = true;
};

// Takes a copy, so sorting leaves the caller's order alone. Of 50 values, 0.5 picks index 25, and
// 1.0 gives 50, which is capped to 49, the maximum. No values give 0.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto i = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
    return values[i];
}

void report(const char* name, std::size_t total, const RunResult& r) {
    std::printf("%s, %.0f MB:\n", name, static_cast<double>(total) / kMB);
    if (!r.complete) {
        std::printf("  did not complete within the deadline\n");
        return;
    }
    const double endToEnd = static_cast<double>(total) / r.totalSeconds / kMB;
    std::printf("  sustained input: %.1f MB/s over %.1f s\n", endToEnd, r.totalSeconds);
    if (r.catBeforeMBps > 0 && r.catAfterMBps > 0) {
        const double cat = (r.catBeforeMBps + r.catAfterMBps) / 2;
        std::printf(
            "  the same pty read raw (as cat): %.1f MB/s before, %.1f after; end to end is %.0f%% "
            "of their mean\n",
            r.catBeforeMBps, r.catAfterMBps, endToEnd / cat * 100);
    }
    std::printf(
        "  received-bytes hand-overs: %zu, %.0f bytes each on average; %.1f s of the "
        "run inside the window's handler (read, decode, append)\n",
        r.handOvers,
        r.handOvers > 0 ? static_cast<double>(total) / static_cast<double>(r.handOvers) : 0.0,
        r.handlerSeconds);
    const double drift =
        r.firstTenthMBps > 0 ? (r.lastTenthMBps - r.firstTenthMBps) / r.firstTenthMBps * 100 : 0;
    std::printf("  first 10%%: %.1f MB/s, last 10%%: %.1f MB/s (%+.0f%%)\n", r.firstTenthMBps,
                r.lastTenthMBps, drift);
    std::printf(
        "  queued click until handled: median %.2f ms, p99 %.2f ms, max %.2f ms "
        "(%zu handled of %zu queued)\n",
        quantile(r.clickMs, 0.5), quantile(r.clickMs, 0.99), quantile(r.clickMs, 1.0),
        r.clickMs.size(), r.clicksPosted);
    std::printf("  pane text at the end: %.0f MB%s\n", static_cast<double>(r.paneBytes) / kMB,
                r.clears > 0 ? " (cleared on the way to stay within its capacity)" : "");
    if (r.clears > 0) {
        std::printf("  pane cleared %d time(s)\n", r.clears);
    }
    if (r.paneBytes > 0) {
        std::printf(
            "  pane memory: %.3f bytes allocated per received byte it holds (%.3f per "
            "byte shown)\n",
            static_cast<double>(r.paneAllocated) / static_cast<double>(r.paneHeld),
            static_cast<double>(r.paneAllocated) / static_cast<double>(r.paneBytes));
    }
    std::printf("  peak resident memory so far: %ld MB\n",
                vexto::bench::ProcStatusKb("VmHWM") / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::size_t megabytes = 200;
    if (argc > 1) {
        const long value = std::strtol(argv[1], nullptr, 10);
        if (value <= 0) {
            std::fprintf(stderr, "usage: %s [MB per run, default 200]\n", argv[0]);
            return 2;
        }
        megabytes = static_cast<std::size_t>(value);
    }
    const auto total = static_cast<std::size_t>(static_cast<double>(megabytes) * kMB);

    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    ReceivePathBench bench;
    if (!bench.start()) {
        return 1;
    }
    const Source sources[] = {{"random bytes", randomPattern()},
                              {"text without line breaks", textPattern()}};
    int status = 0;
    for (const Source& source : sources) {
        // cat's rate on this machine moves by a third between runs: read it before and after
        // the window's run and set the window against the mean of the two.
        const double catBefore = catMBps(source, total);
        RunResult result = bench.run(source, total);
        result.catBeforeMBps = catBefore;
        result.catAfterMBps = catMBps(source, total);
        report(source.name, total, result);
        // The next run starts from an empty pane, not on top of a gigabyte.
        bench.clearPane();
        if (!result.complete) {
            status = 1;
        }
    }
    for (const std::string& error : bench.errors()) {
        std::printf("error box during the runs: %s\n", error.c_str());
    }
    return status;
}
