// How soon the window answers a device's signal by itself: a device thread on a pty's master
// writes <AVR_REC:n> and waits for the window's answer (the PC's ack for n), 10,000 times, one at
// a time, with the window shown and its real event loop running. The time from the signal's
// write to the answer's first byte read back at the device is an upper bound on the time from
// its arrival to the answer's first byte written. Prints p50, p99 and the largest.
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

#include "qt/sequences_window.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"
#include "window_on_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

class AnswerLatencyBench : public vexto::bench::WindowOnPty {
public:
    bool start() {
        if (!showAndOpen()) {
            return false;
        }
        vexto::SequencesWindow& window = m_form->Sequences();
        window.AddSequence({"Ack", "send pc_ack:*", 0});
        window.AddAnswer({"<AVR_REC:*>", "Ack", true});
        // The guard is for loops; this device asks once per answer, as fast as it can.
        window.AnswerLimit->setValue(100000);
        window.AnswersOn->setChecked(true);
        window.ShowBeside();
        return true;
    }

    // Latencies in microseconds; empty when an answer was wrong or missing.
    std::vector<double> run(int count) {
        std::vector<double> latencies;
        latencies.reserve(static_cast<std::size_t>(count));
        std::atomic<bool> finished{false};
        bool ok = true;
        std::thread device([&] {
            for (int i = 0; i < count && ok; ++i) {
                const int n = i % 16;
                const std::string rec(
                    1, static_cast<char>(vexto::DeviceCodeByte(vexto::SignalKind::REC) | n));
                const auto sent = Clock::now();
                if (!m_pty.writeMaster(rec)) {
                    ok = false;
                    break;
                }
                const std::string answer = m_pty.readMaster(1, std::chrono::seconds(5));
                const auto back = Clock::now();
                if (answer.size() != 1 || static_cast<unsigned char>(answer[0]) != (0xA0 | n)) {
                    std::fprintf(stderr, "signal %d: wrong or missing answer\n", i);
                    ok = false;
                    break;
                }
                latencies.push_back(std::chrono::duration<double, std::micro>(back - sent).count());
            }
            finished = true;
        });
        vexto::bench::RunEventLoopUntil([&] { return finished.load(); }, std::chrono::seconds(600));
        device.join();
        if (!ok) {
            latencies.clear();
        }
        return latencies;
    }
};

double percentile(std::vector<double> sorted, double p) {
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int count = 10000;
    if (argc > 1) {
        count = static_cast<int>(std::strtol(argv[1], nullptr, 10));
        if (count <= 0) {
            std::fprintf(stderr, "usage: %s [signals, default 10000]\n", argv[0]);
            return 2;
        }
    }
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    AnswerLatencyBench bench;
    if (!bench.start()) {
        return 1;
    }
    std::vector<double> latencies = bench.run(count);
    if (latencies.empty()) {
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("answer latency over %zu signals (<AVR_REC:n> answered by pc_ack:n, window shown, "
                "platform %s):\n",
                latencies.size(), qPrintable(QGuiApplication::platformName()));
    std::printf("  p50 %8.1f us\n  p99 %8.1f us (goal < 5000 us)\n  max %8.1f us\n",
                percentile(latencies, 0.50), percentile(latencies, 0.99), latencies.back());
    return 0;
}
