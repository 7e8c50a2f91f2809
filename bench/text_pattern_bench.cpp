// The time a regular expression takes over received text, for texts ten times longer each: it
// grows with the text, not faster. Two kinds of text: one long line of "x" (the worst case of a
// backtracking engine for both patterns) and decoded random bytes, as a device's output. Then
// a megabyte arriving in small chunks through a wait for a pattern, the way a run sees a
// stream: each arrival costs time in a bounded window, not in all the text so far.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sequence/sequence_run.h"
#include "sequence/text_pattern.h"
#include "signal/signal_codes.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const vexto::TextPattern& pattern, const std::string& text) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        const bool found = pattern.FindIn(text).has_value();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (found) {
            std::fprintf(stderr, "%s matched where it should not\n", pattern.Source().c_str());
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string decodedRandom(std::size_t size) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        const char byte = static_cast<char>(random() & 0xFF);
        // No "y" and no "OK", so that neither pattern ends its search early.
        text += byte == 'y' || byte == 'K' ? std::string("z") : vexto::DecodeSignalByte(byte);
    }
    text.resize(size);
    return text;
}

}  // namespace

int main() {
    const char* patterns[] = {".*OK", "x*y"};
    const std::size_t sizes[] = {10'000, 100'000, 1'000'000};
    std::printf("regular expression search, median of 5 (ms)\n");
    std::printf("%-28s %10s %10s %10s\n", "", "10 KB", "100 KB", "1 MB");
    for (const char* kind : {"one line of x", "decoded random bytes"}) {
        for (const char* written : patterns) {
            const vexto::TextPattern pattern = vexto::TextPattern::Regex(written);
            std::printf("%-6s %-21s", written, kind);
            for (const std::size_t size : sizes) {
                const std::string text =
                    kind[0] == 'o' ? std::string(size, 'x') : decodedRandom(size);
                std::printf(" %10.3f", millisecondsOf(pattern, text));
            }
            std::printf("\n");
        }
    }

    std::printf("\n1 MB arriving in chunks through a wait that never matches (ms in all)\n");
    for (const char* written : patterns) {
        for (const std::size_t chunk : {64, 4096}) {
            std::vector<vexto::SequenceStep> steps;
            steps.push_back(vexto::SequenceStep::Expect(vexto::TextPattern::Regex(written),
                                                        std::chrono::hours(1), written));
            vexto::SequenceRun run(std::move(steps));
            const auto now = Clock::now();
            run.Start(now);
            const std::string piece(chunk, 'x');
            const auto start = Clock::now();
            for (std::size_t at = 0; at < 1'000'000; at += chunk) {
                run.Received(piece);
                run.Advance(now, [](const vexto::SequenceStep&, const std::string&) {});
            }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("%-6s in %5zu-byte chunks %10.1f\n", written, chunk, ms);
        }
    }
    return 0;
}
