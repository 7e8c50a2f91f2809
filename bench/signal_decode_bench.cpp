// Decoder throughput in MB of received input per second.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "signal/signal_codes.h"

namespace {

// The receive path: each 4 KB chunk the line hands over is decoded into one
// reused buffer, which the pane then takes.
double measure(const char* label, const std::string& input, int rounds) {
    std::string out;
    std::size_t produced = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t at = 0; at < input.size(); at += 4096) {
            out.clear();
            vexto::AppendDecodedSignalText(std::string_view(input).substr(at, 4096), out);
            produced += out.size();
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mbPerSecond = double(input.size()) * rounds / seconds / 1e6;
    std::printf("%-28s %8.1f MB/s of input  (%.1f MB in, %.1f MB of text out)\n", label,
                mbPerSecond, double(input.size()) * rounds / 1e6, double(produced) / 1e6);
    return mbPerSecond;
}

}  // namespace

int main() {
    constexpr std::size_t kSize = 16 * 1024 * 1024;
    std::mt19937 random(42);
    std::string randomBytes(kSize, '\0');
    for (char& c : randomBytes)
        c = static_cast<char>(random() & 0xFF);
    // Text that a device prints: letters a-z (about 60% of them tags), digits, blanks, CR LF.
    const std::string sentence = "the quick brown fox jumps over the lazy dog 0123456789\r\n";
    std::string text;
    while (text.size() < kSize)
        text += sentence;

    std::puts("signal decoder (DecodeSignalText path, 4 KB chunks):");
    measure("random bytes", randomBytes, 8);
    measure("plain text", text, 8);
    return 0;
}
