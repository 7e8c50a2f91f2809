// Arbitrary bytes from a server: the telnet decoder must never crash, never write more data
// than it read, never keep a subnegotiation longer than its bound, and decode the same stream
// the same way however the network splits it. Every byte value escaped must come back as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "serial/network_port.h"
#include "serial/telnet_codec.h"

namespace {

using namespace vexto;

// Aborts rather than returning a failure, so the fuzzer stops at the offending input and keeps it;
// unlike assert, it also works in builds with NDEBUG.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_telnet_codec: %s\n", what);
        std::abort();
    }
}

struct Decoded {
    std::string data;
    std::vector<telnet::Event> events;
};

// One decoder lives through all pieces, so a command cut at a boundary is finished by the next
// piece. The step must be above zero, or the loop would not advance.
Decoded decodeInPieces(std::string_view stream, std::size_t step) {
    telnet::Decoder decoder;
    Decoded result;
    std::string out;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::size_t n = std::min(step, stream.size() - at);
        out.assign(n, '\0');
        // Events pile up over the pieces, so the count from before is needed to hold this piece
        // alone to its bound.
        const std::size_t before = result.events.size();
        const std::size_t data = decoder.Decode(stream.data() + at, n, out.data(), result.events);
        check(data <= n, "more data than bytes read");
        check(result.events.size() - before <= n, "more events than bytes read");
        result.data.append(out, 0, data);
    }
    for (const telnet::Event& e : result.events) {
        check(e.value.size() <= telnet::kMaxSubnegotiation, "a subnegotiation beyond its bound");
        if (e.kind == telnet::Event::Kind::Subnegotiation) {
            (void)telnet::ServerMessage(e.value);
        }
    }
    return result;
}

// Order counts as well as content; the size check comes first because the loop indexes both
// vectors by the length of a.
bool sameEvents(const std::vector<telnet::Event>& a, const std::vector<telnet::Event>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].verb != b[i].verb || a[i].option != b[i].option ||
            a[i].value != b[i].value) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    // The added one keeps the step above zero for an empty stream.
    const Decoded whole = decodeInPieces(stream, stream.size() + 1);
    // The first byte picks a step from 1 to 7: 255 % 7 is 3, giving 4. Empty input has no first
    // byte to read.
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 7;
    const Decoded pieces = decodeInPieces(stream, step);
    check(whole.data == pieces.data, "the data depends on how the stream was split");
    check(sameEvents(whole.events, pieces.events), "the events depend on how the stream was split");

    std::string escaped;
    telnet::AppendEscaped(escaped, stream);
    const Decoded back = decodeInPieces(escaped, step);
    // A data byte 0xFF left unescaped would be taken as the start of a command, so leftover events
    // count as failure too.
    check(back.data == stream && back.events.empty(), "escaped data did not come back as it was");

    (void)ParseNetworkPortName(stream);
    return 0;
}
