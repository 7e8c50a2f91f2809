// Memory of the receive pane per received byte, its arrival index counted, for a device that
// sends byte by byte at 9600 baud (960 bytes per second, each hand-over in a millisecond of its
// own) and for one that arrives in 4 KiB chunks. The clock is driven: an hour of reception
// takes seconds. The goal is at most 1.1 bytes per received byte. The received bytes are
// random, so that signal bytes become tags as they do on a real line (each shows as 4.3 bytes
// on average), and once more plain text, where each received byte shows as itself.
//
//   bench_pane_memory [MB received per run, default 16]
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "pane/arrival_index.h"
#include "proc_status.h"
#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/private_home.h"

namespace {

using std::chrono::system_clock;

struct Run {
    const char* name;
    std::size_t rawPerHandOver;
    double handOversPerSecond;
    bool plainText;  // only bytes shown as themselves; else any byte, tags and all
};

void measure(const Run& run, std::size_t receivedTarget) {
    vexto::TextPane pane;
    pane.setHoldsReceivedText(true);
    // The same hand-overs into an index of its own, to tell its share apart.
    vexto::ArrivalIndex index;
    std::mt19937_64 random(24);
    const system_clock::time_point start = system_clock::now();
    // The bytes that stand for themselves: no signal code among them.
    std::string plain;
    for (int byte = 0; byte < 256; ++byte) {
        if (vexto::DecodeSignalByte(static_cast<std::uint8_t>(byte)).size() == 1) {
            plain.push_back(static_cast<char>(byte));
        }
    }
    const long residentBefore = vexto::bench::ProcStatusKb("VmRSS");
    std::string raw;
    std::size_t received = 0;
    std::size_t handOvers = 0;
    while (received < receivedTarget) {
        raw.clear();
        for (std::size_t i = 0; i < run.rawPerHandOver; ++i) {
            const auto byte = random() & 0xFF;
            raw.push_back(run.plainText ? plain[byte % plain.size()] : static_cast<char>(byte));
        }
        const auto at =
            start + std::chrono::duration_cast<system_clock::duration>(
                        std::chrono::duration<double>(handOvers / run.handOversPerSecond));
        index.add(pane.Size(), at);
        pane.setNextArrival(at);
        pane.AppendReceived(raw);
        received += raw.size();
        ++handOvers;
    }
    const double bytes = static_cast<double>(received);
    // The bench's own copy of the index grew the process too.
    const double resident =
        static_cast<double>(vexto::bench::ProcStatusKb("VmRSS") - residentBefore) * 1024.0 -
        static_cast<double>(index.allocatedBytes());
    std::printf(
        "%-34s %8.1f MB received (%.1f MB shown), %5.0f s of reception: pane %.4f bytes "
        "allocated per received byte (arrival index %.4f, %zu entries), the pane's resident "
        "growth %.4f\n",
        run.name, bytes / 1e6, static_cast<double>(pane.Size()) / 1e6,
        handOvers / run.handOversPerSecond, static_cast<double>(pane.allocatedBytes()) / bytes,
        static_cast<double>(index.allocatedBytes()) / bytes, index.size(), resident / bytes);
}

}  // namespace

int main(int argc, char** argv) {
    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    const double mb = argc > 1 ? std::atof(argv[1]) : 16.0;
    const auto target = static_cast<std::size_t>(mb * 1e6);
    measure({"one byte at a time, 960 per second", 1, 960.0, false}, target);
    measure({"  the same, plain text", 1, 960.0, true}, target);
    measure({"4 KiB chunks, 25 per second", 4096, 25.0, false}, target);
    measure({"  the same, plain text", 4096, 25.0, true}, target);
    return 0;
}
