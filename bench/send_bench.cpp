// Sending in the background. First the rate of a 100 MB send from the send pane through a
// pty to a reader that takes everything, beside `cat file > pty` in the same run, with the
// main thread's longest gap from the click to the last byte. Then the main thread's gaps while
// a 1 MB send runs at 9600 baud on the model of a USB adapter.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qt/text_pane.h"
#include "support/adapter_model.h"
#include "support/private_home.h"
#include "window_on_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBulk = std::size_t{100} << 20;

std::string letters(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>('A' + i % 26);
    }
    return bytes;
}

// Lines of words as a loaded text file holds them: what goes out is `lineBytes` without the
// CR LF pairs, and the pane's text is those lines with a CR LF after each.
std::string linesOf(const std::string& lineBytes, std::size_t perLine) {
    std::string text;
    text.reserve(lineBytes.size() + lineBytes.size() / perLine * 2 + 2);
    for (std::size_t at = 0; at < lineBytes.size(); at += perLine) {
        text.append(lineBytes, at, perLine);
        text += "\r\n";
    }
    return text;
}

std::string words(std::size_t n) {
    std::string bytes = letters(n);
    for (std::size_t i = 7; i < n; i += 9) {
        bytes[i] = ' ';
    }
    return bytes;
}

// The longest wait between turns of the event loop while it runs, sampled by a timer that
// asks for every millisecond.
class GapMeter {
public:
    GapMeter() {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(now - m_last);
            m_last = now;
        });
        m_ticker.start(1);
    }
    // Sorted gaps, in nanoseconds.
    std::vector<qint64> stop() {
        m_ticker.stop();
        std::sort(m_gaps.begin(), m_gaps.end());
        return m_gaps;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QTimer m_ticker;
    std::vector<qint64> m_gaps;
};

// Reads the master until `total` bytes have come; the count read, on a thread of its own.
class Reader {
public:
    Reader(vexto::test::PtyPair& pty, std::size_t total)
        : m_thread([this, &pty, total] {
              while (m_count < total && !m_quit.load()) {
                  m_count += pty.readMaster(total - m_count, 200ms).size();
              }
              m_done.store(true);
          }) {}
    ~Reader() {
        m_quit.store(true);
        m_thread.join();
    }
    bool done() const { return m_done.load(); }

private:
    std::size_t m_count = 0;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class SendWindow : public vexto::bench::WindowOnPty {
public:
    using WindowOnPty::showAndOpen;
    vexto::TMainForm& form() { return *m_form; }
    vexto::test::PtyPair& pty() { return m_pty; }
    const vexto::test::TempDir& dir() { return m_dir; }
};

// Seconds that `cat` takes to put the file into the pty's slave.
double catSeconds(SendWindow& w, const std::string& path) {
    Reader reader(w.pty(), kBulk);
    const auto start = Clock::now();
    const std::string command = "cat '" + path + "' > '" + w.pty().slavePath() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cat failed\n");
        return -1;
    }
    while (!reader.done()) {
        std::this_thread::sleep_for(1ms);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PaneSend {
    double seconds = 0;       // click to the last byte read
    double clickSeconds = 0;  // the click's own handler
    double longestGapMs = 0;  // the main thread's, from the click to the last byte
};

PaneSend sendPane(SendWindow& w, const std::string& text) {
    Reader reader(w.pty(), kBulk);
    w.form().SendMemo->SetText(text);
    // The pane as the user sees it after Load: shown, its rows laid out.
    vexto::bench::RunEventLoopUntil([] { return false; }, 1s);
    PaneSend result;
    const auto start = Clock::now();
    w.form().SendButton->click();
    result.clickSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    GapMeter meter;
    vexto::bench::RunEventLoopUntil([&] { return reader.done(); }, 600s);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<qint64> gaps = meter.stop();
    result.longestGapMs = std::max(result.clickSeconds * 1e3,
                                   gaps.empty() ? 0.0 : static_cast<double>(gaps.back()) / 1e6);
    return result;
}

void bulkRate() {
    SendWindow w;
    if (!w.showAndOpen()) {
        return;
    }
    // A fast line, as a USB adapter runs it; the pty itself carries any rate.
    w.form().ComPort().SetCustomBaudRate(921600);
    w.form().ComPort().SetBaudRate(vexto::brCustom);
    // What goes out: the file cat writes, and the pane's lines without their CR LF pairs.
    const std::string bytes = words(kBulk);
    const std::string path = (w.dir() / "bulk.txt").string();
    std::ofstream(path, std::ios::binary) << bytes;
    const double cat = catSeconds(w, path);
    const PaneSend pane = sendPane(w, linesOf(bytes, 70));
    const double mb = static_cast<double>(kBulk) / 1e6;
    std::printf(
        "100 MB in lines of 70 through a pty: send pane %.1f MB/s (%.2f s from the click to the "
        "last byte, of which the click %.3f s), cat %.1f MB/s (%.2f s), ratio %.2f "
        "(goal >= 0.8); the main thread's longest gap %.1f ms (goal < 16)\n",
        mb / pane.seconds, pane.seconds, pane.clickSeconds, mb / cat, cat, cat / pane.seconds,
        pane.longestGapMs);
    for (const std::string& e : w.errors()) {
        std::printf("  error: %s\n", e.c_str());
    }
}

void gapsAt9600() {
    SendWindow w;
    vexto::test::AdapterModel model(w.pty().slavePath());
    if (!w.showAndOpen()) {
        return;
    }
    w.form().SendMemo->SetText(letters(std::size_t{1} << 20));
    w.form().SendButton->click();
    // The gaps between turns of the event loop, sampled by a timer that asks for every
    // millisecond, over eight seconds of the send (the whole send takes 18 minutes).
    std::vector<qint64> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(now - last);
        last = now;
    });
    ticker.start(1);
    vexto::bench::RunEventLoopUntil([&] { return clock.elapsed() > 8000; }, 20s);
    ticker.stop();
    const vexto::SendProgress progress = w.form().ComPort().Sending();
    w.form().StopSending();
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) {
        return;
    }
    auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf(
        "1 MB send at 9600 baud (adapter model), 8 s of it: main-thread gap p50 %.2f ms, "
        "p99 %.2f ms (goal < 20), max %.2f ms; %llu bytes sent meanwhile\n",
        ms(gaps[gaps.size() / 2]), ms(gaps[gaps.size() * 99 / 100]), ms(gaps.back()),
        static_cast<unsigned long long>(progress.sent));
}

}  // namespace

int main(int argc, char** argv) {
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    bulkRate();
    gapsAt9600();
    return 0;
}
