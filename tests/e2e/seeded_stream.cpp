// Prints the bytes the simulated device sends for `--random COUNT --seed SEED`, so a test can
// check what reached a file against them.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seeded_stream SEED COUNT\n");
        return 2;
    }
    std::mt19937_64 random(std::stoull(argv[1]));
    std::string bytes(std::stoull(argv[2]), '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
