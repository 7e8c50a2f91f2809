// Receive rate of a shown main window with capture to file off, on for the decoded text and on
// for the raw bytes, in the same run: a writer thread floods the pty master as fast as the
// program takes the bytes. The modes take turns, so drift of the machine hits them alike.
//
//   bench_capture [MB per run, default 20] [rounds, default 7] [folder of the capture file]
//
// The capture file goes to a temporary folder unless a folder is given (/dev/shm, say, to
// tell the cost of the disk from the cost of the program).
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proc_status.h"
#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "window_on_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMB = 1e6;
constexpr std::size_t kWriteBlock = 64 * 1024;

enum class Mode { Off, Decoded, Raw };

const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Off:
            return "capture off";
        case Mode::Decoded:
            return "capture decoded";
        case Mode::Raw:
            return "capture raw";
    }
    return "";
}

std::string randomPattern() {
    // Every byte value, so the decoded text is the mix of tags and characters a device gives.
    std::mt19937_64 random(11);
    std::string bytes((8u << 20) + 4099, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// The length of the decoded text of the first `total` bytes of the repeated pattern: each
// byte decodes on its own.
std::size_t decodedSize(const std::string& pattern, std::size_t total) {
    std::array<std::size_t, 256> length{};
    for (int b = 0; b < 256; ++b) {
        length[b] = vexto::DecodeSignalText(std::string(1, static_cast<char>(b))).size();
    }
    std::size_t size = 0;
    for (std::size_t i = 0; i < total; ++i) {
        size += length[static_cast<unsigned char>(pattern[i % pattern.size()])];
    }
    return size;
}

bool processUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return vexto::bench::RunEventLoopUntil(done, timeout);
}

class CaptureBench : public vexto::bench::WindowOnPty {
public:
    ~CaptureBench() { vexto::TMainForm::SetFileDialogRunner(nullptr); }

    bool start() {
        if (!showAndOpen()) {
            return false;
        }
        // The window's own handler with the bytes counted on the way in; the pane is cleared
        // before it fills in every mode alike, so only the capture differs between modes.
        m_form->ComPort().OnRxChar = [this](vexto::TComPort&, int count) {
            if (m_form->RecMemo->Size() > vexto::TextPane::kMaxBytes / 2) {
                m_form->ClearButton->click();
            }
            const auto handlerStart = Clock::now();
            const std::size_t before = m_form->RecMemo->Size();
            m_form->ComPortRxChar(count);
            m_shown += m_form->RecMemo->Size() - before;
            m_inHandler += Clock::now() - handlerStart;
        };
        m_capture = m_form->findChild<QAction*>(QStringLiteral("CaptureToFile"));
        m_raw = m_form->findChild<QAction*>(QStringLiteral("CaptureRaw"));
        return m_capture != nullptr && m_raw != nullptr;
    }

    struct Result {
        double seconds;         // to take all bytes
        double handlerSeconds;  // of them on the main thread, in the received-bytes handler
        std::uintmax_t fileSize;
    };

    Result run(Mode mode, const std::string& pattern, std::size_t total) {
        const auto file = (m_captureFolder.empty() ? m_dir.path() : m_captureFolder) /
                          ("vexto-capture-bench-" + std::to_string(::getpid()));
        std::filesystem::remove(file);
        if (mode != Mode::Off) {
            if (m_raw->isChecked() != (mode == Mode::Raw)) {
                m_raw->trigger();
            }
            vexto::TMainForm::SetFileDialogRunner(
                [file](QFileDialog&) { return std::optional<QString>(file.c_str()); });
            m_capture->trigger();
        }
        m_form->ClearButton->click();
        m_shown = 0;
        m_inHandler = {};
        const auto begin = Clock::now();
        std::thread writer([&] {
            std::size_t offset = 0;
            for (std::size_t sent = 0; sent < total;) {
                const std::size_t n =
                    std::min({kWriteBlock, total - sent, pattern.size() - offset});
                if (!m_pty.writeMaster(std::string_view(pattern).substr(offset, n), 30s)) {
                    std::fprintf(stderr, "the writer stalled for 30 s\n");
                    return;
                }
                sent += n;
                offset = (offset + n) % pattern.size();
            }
        });
        // The handler may read less than it is told is waiting and be told of the rest again,
        // so the end is known by the decoded text the pane has taken.
        const std::size_t expected = decodedSize(pattern, total);
        processUntil([&] { return m_shown >= expected; }, 600s);
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        writer.join();
        if (m_capture->isChecked()) {
            m_capture->trigger();  // closes the file, writing the rest
        }
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        std::filesystem::remove(file);
        return {elapsed, std::chrono::duration<double>(m_inHandler).count(), ec ? 0 : size};
    }

    void setCaptureFolder(std::filesystem::path folder) { m_captureFolder = std::move(folder); }

private:
    QAction* m_capture = nullptr;
    QAction* m_raw = nullptr;
    std::size_t m_shown = 0;
    std::filesystem::path m_captureFolder;
    Clock::duration m_inHandler{};
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
    const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 7;
    if (megabytes <= 0 || rounds <= 0) {
        std::fprintf(stderr,
                     "usage: %s [MB per run, default 20] [rounds, default 7] [capture folder]\n",
                     argv[0]);
        return 2;
    }
    const auto total = static_cast<std::size_t>(static_cast<double>(megabytes) * kMB);

    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    CaptureBench bench;
    if (argc > 3) {
        bench.setCaptureFolder(argv[3]);
    }
    if (!bench.start()) {
        std::fprintf(stderr, "the window did not start receiving\n");
        return 1;
    }
    const std::string pattern = randomPattern();
    std::map<Mode, std::vector<double>> rates;
    std::map<Mode, std::vector<double>> handlerMsPerMB;
    std::map<Mode, std::uintmax_t> fileSizes;
    for (long round = 0; round < rounds; ++round) {
        for (Mode mode : {Mode::Off, Mode::Decoded, Mode::Raw}) {
            const auto result = bench.run(mode, pattern, total);
            rates[mode].push_back(static_cast<double>(total) / result.seconds / kMB);
            handlerMsPerMB[mode].push_back(result.handlerSeconds * 1000 /
                                           (static_cast<double>(total) / kMB));
            fileSizes[mode] = result.fileSize;
        }
    }
    std::printf("received %ld MB of random bytes per run, %ld round(s), modes in turn\n", megabytes,
                rounds);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double off = median(rates[Mode::Off]);
    for (Mode mode : {Mode::Off, Mode::Decoded, Mode::Raw}) {
        const double rate = median(rates[mode]);
        std::printf("  %-16s median %6.1f MB/s received (runs:", nameOf(mode), rate);
        for (double r : rates[mode]) {
            std::printf(" %.1f", r);
        }
        std::printf(")");
        if (mode != Mode::Off) {
            // Each round against the off run of the same round, so that load from elsewhere
            // in between weighs less.
            std::vector<double> against;
            for (std::size_t i = 0; i < rates[mode].size(); ++i) {
                against.push_back((rates[mode][i] - rates[Mode::Off][i]) / rates[Mode::Off][i]);
            }
            std::printf(", %+.1f%% against off (median of the rounds %+.1f%%), file %.0f MB",
                        (rate - off) / off * 100, median(against) * 100,
                        static_cast<double>(fileSizes[mode]) / kMB);
        }
        std::printf("\n");
    }
    std::printf(
        "main thread time in the received-bytes handler (read, decode, hand to the file, "
        "append to the pane), median per MB received:\n");
    const double offMs = median(handlerMsPerMB[Mode::Off]);
    for (Mode mode : {Mode::Off, Mode::Decoded, Mode::Raw}) {
        const double ms = median(handlerMsPerMB[mode]);
        std::printf("  %-16s %6.2f ms/MB (%+.1f%% against off)\n", nameOf(mode), ms,
                    (ms - offMs) / offMs * 100);
    }
    std::printf("  peak resident memory: %ld MB\n", vexto::bench::ProcStatusKb("VmHWM") / 1024);
    for (const std::string& error : bench.errors()) {
        std::printf("error box during the runs: %s\n", error.c_str());
    }
    return bench.errors().empty() ? 0 : 1;
}
