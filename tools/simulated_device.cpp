/*
 * Holds the parts of the simulated device that need no terminal: reading the command line, working
 * out the answer to each byte, and pacing what is sent. Nothing here reads a clock; the caller
 * passes the time in. With LinePacer the caller asks for an allowance, writes, reports what went
 * out through sent, and sleeps for waitAfter. FixedRateLine is used the same way through due,
 * offered and waitAfter, but it counts bytes offered rather than bytes taken, so a slow client
 * does not hold its clock back.
 */
#include "simulated_device.h"

#include <algorithm>
#include <charconv>

#include "signal/signal_codes.h"

namespace vexto::sim {

namespace {

// Accepts digits only: from_chars takes no leading blank or plus sign and, for an unsigned type,
// no minus. Text left over, as in "10x", shows as ptr short of the end, and a number beyond 64
// bits as an error code.
std::uint64_t parseCount(std::string_view option, std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw UsageError(std::string(option) + " needs a whole number, not \"" + std::string(text) +
                         "\"");
    }
    return value;
}

}  // namespace

// The high four bits select the kind and the low four carry the number, which is copied into the
// answer: 0x93 comes back as 0x13. A byte whose high half matches no preset is returned unchanged.
std::uint8_t DeviceAnswer(std::uint8_t fromPc) {
    const auto kindNibble = static_cast<std::uint8_t>(fromPc & 0xF0);
    for (const SignalKind kind : kSignalKinds) {
        if (kindNibble == PresetByte(kind)) {
            return static_cast<std::uint8_t>(DeviceCodeByte(kind) | (fromPc & 0x0F));
        }
    }
    return fromPc;
}

void AppendDeviceAnswers(std::string_view fromPc, std::string& out) {
    out.reserve(out.size() + fromPc.size());
    for (const char c : fromPc) {
        // The cast to an unsigned byte comes first because char may be signed, and 0x93 would
        // otherwise be a negative value.
        out.push_back(static_cast<char>(DeviceAnswer(static_cast<std::uint8_t>(c))));
    }
}

SimulatorOptions ParseSimulatorOptions(const std::vector<std::string>& args) {
    SimulatorOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the value, so the loop does not read it again as an option. Whatever comes
        // next is taken, even if it starts with dashes: after --link, the argument --drop would be
        // the path.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(arg + " needs a value");
            }
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a mistake later on the line still throws.
            options.help = true;
        } else if (arg == "--link") {
            options.linkPath = value();
            if (options.linkPath.empty()) {
                throw UsageError("--link needs a path");
            }
        } else if (arg == "--file") {
            options.streamFile = value();
            if (options.streamFile.empty()) {
                throw UsageError("--file needs a path");
            }
        } else if (arg == "--random") {
            options.randomBytes = parseCount(arg, value());
        } else if (arg == "--seed") {
            options.seed = parseCount(arg, value());
        } else if (arg == "--rate") {
            const std::uint64_t rate = parseCount(arg, value());
            // Zero is refused because a lineRate of 0 means no pacing, as the check on --drop
            // below relies on. The upper limit makes the cast to int fit and keeps the products in
            // LinePacer within 64 bits.
            if (rate == 0 || rate > 100'000'000) {
                throw UsageError("--rate must be between 1 and 100000000 bits per second");
            }
            options.lineRate = static_cast<int>(rate);
        } else if (arg == "--drop") {
            options.dropOverflow = true;
        } else if (arg == "--exit-on-close") {
            options.exitOnClose = true;
        } else {
            throw UsageError("unknown option \"" + arg + "\"");
        }
    }
    // Checked after the loop because the options may come in any order.
    if (options.dropOverflow && options.lineRate == 0) {
        throw UsageError("--drop needs --rate");
    }
    if (!options.streamFile.empty() && options.randomBytes > 0) {
        throw UsageError("--file and --random cannot be used together");
    }
    return options;
}

std::string SimulatorUsage(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    text += R"( [options]

Plays a serial device on a pseudo-terminal. Prints the path of the terminal
(e.g. /dev/pts/3) as the first line on stdout; open that path as the port.

The device answers each PC-to-device signal byte with the device-to-PC code
of the same kind and number (0x9n, 0xAn, 0xBn, 0xCn, 0xEn, 0xFn come back as
0x1n, 0x2n, 0x3n, 0x4n, 0x6n, 0xFn) and echoes every other byte.

Options:
  --link PATH       keep a symbolic link to the terminal at PATH while running
                    (an existing symbolic link there is replaced; any other
                    file there is an error); removed at exit
  --file PATH       send the bytes of PATH once a client has opened the port
  --random N        send N random bytes once a client has opened the port, as
                    fast as it reads them
  --seed S          seed of the random bytes (default 1)
  --rate BITS       pace everything sent at BITS bits per second, 10 bits per
                    byte (default: as fast as the client reads)
  --drop            with --rate: send at that rate whether or not the client
                    takes the bytes, as a UART without flow control does; what
                    the line cannot take is dropped, and the count of dropped
                    bytes is reported on stderr when the client leaves
  --exit-on-close   end when the client closes the port after having opened it
                    (without it, the device waits for the next client)
  -h, --help        show this text
  -V, --version     show the version

Waiting for a client does not end the device: it runs until SIGINT, SIGTERM or
SIGHUP, or with --exit-on-close until its client has come and gone. Exit status 0 on
such an end, 1 on a failure, 2 on a wrong command line.

SIGUSR1 pulls the device out: its terminal goes away (the client's line hangs
up) and so does the link. SIGUSR2 plugs it in again: a new terminal, whose path
is printed as the next line on stdout, under the same link; what --file or
--random send is sent again from its start.

Once everything --file or --random sends has been written to the terminal, the
line "sent" is written to stderr.
)";
    return text;
}

namespace {

// Ten bits a byte: a byte takes 10^10 / rate nanoseconds. The products are
// split so that none overflows in a run of any length.
constexpr std::uint64_t kBitNanoseconds = 10'000'000'000;

}  // namespace

// Gives the time at which the byte with this index starts, counted from m_start. Each full group
// of rate bytes takes exactly ten seconds: at 9600, index 9601 is one group and one byte, so 10 s
// plus 1041666 ns. The rate must not be zero; the callers return early in that case.
LinePacer::Clock::time_point LinePacer::byteStart(std::uint64_t index) const {
    const auto rate = static_cast<std::uint64_t>(m_bitsPerSecond);
    const std::uint64_t whole = index / rate;
    const std::uint64_t rest = index % rate;
    const std::uint64_t nanoseconds = whole * kBitNanoseconds + (rest * kBitNanoseconds) / rate;
    return m_start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

// Restarts the clock after a stop, so that the idle time does not build up as bytes that are due.
void LinePacer::startIfStopped(Clock::time_point now) {
    if (!m_stopped) {
        return;
    }
    // A byte already on the line is sent to its end first.
    m_start = std::max(now, m_booked > 0 ? byteStart(m_booked) : now);
    // Cleared only now, since byteStart above needed the old count. From here on, indexes count
    // from the new m_start.
    m_booked = 0;
    m_stopped = false;
}

// Tells how many bytes may go now but books none of them; the caller has to report the number
// written through sent. Without a rate everything wanted may go.
std::size_t LinePacer::allowance(Clock::time_point now, std::size_t wanted) {
    if (m_bitsPerSecond <= 0) {
        return wanted;
    }
    startIfStopped(now);
    // Happens when the restart had to wait for a byte still on the line. Without this return the
    // negative difference would turn into a huge unsigned number below.
    if (now < m_start) {
        return 0;
    }
    const auto rate = static_cast<std::uint64_t>(m_bitsPerSecond);
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count());
    // The bytes whose start has come: the one at m_start and one per byte time since.
    const std::uint64_t byNow = (elapsed / kBitNanoseconds) * rate +
                                ((elapsed % kBitNanoseconds) * rate) / kBitNanoseconds + 1;
    // At 9600 a byte takes just under 1041667 ns, so byNow is 1 at the start and 2 after that
    // time. The comparison avoids an unsigned wrap when more has been booked than is due.
    const std::uint64_t due = byNow > m_booked ? byNow - m_booked : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(due, wanted));
}

void LinePacer::sent(Clock::time_point now, std::size_t count) {
    if (m_bitsPerSecond <= 0 || count == 0) {
        return;
    }
    startIfStopped(now);
    // Books only what was really written, so bytes allowed but not taken stay due at the next
    // call.
    m_booked += count;
}

// Being const, it does not restart a stopped clock but works out when a restart would let the next
// byte go.
LinePacer::Clock::duration LinePacer::waitAfter(Clock::time_point now) const {
    if (m_bitsPerSecond <= 0) {
        return Clock::duration::zero();
    }
    // Stopped, the next byte goes now or when the one on the line ends;
    // running, when its turn on the clock comes.
    const Clock::time_point next =
        (m_stopped && m_booked == 0) ? now : std::max(m_start, byteStart(m_booked));
    return next > now ? next - now : Clock::duration::zero();
}

// The first call starts the clock and notes the count so far. Ten milliseconds later at 9600 baud
// 9.6 bytes have passed, cut to 9, plus the one due at the start: 10. Unlike allowance it has no
// upper limit, so a late call gets all overdue bytes at once.
std::size_t FixedRateLine::due(Clock::time_point now) {
    if (!m_start) {
        m_start = now;
        m_offeredAtStart = m_offered;
    }
    const double bytes = std::chrono::duration<double>(now - *m_start).count() *
                         static_cast<double>(m_bitsPerSecond) / 10.0;
    const auto byNow = m_offeredAtStart + static_cast<std::uint64_t>(bytes) + 1;
    return byNow > m_offered ? static_cast<std::size_t>(byNow - m_offered) : 0;
}

// The whole offer counts as sent, whether or not it was taken, so dropped bytes do not come due
// again. Offering 10 with 6 taken adds 10 to the offered count and 4 to the dropped one.
void FixedRateLine::offered(std::size_t offered, std::size_t taken) {
    m_offered += offered;
    m_dropped += offered - std::min(offered, taken);
}

FixedRateLine::Clock::duration FixedRateLine::waitAfter(Clock::time_point now) const {
    if (!m_start) {
        return Clock::duration::zero();
    }
    // The next byte starts once those offered since the clock began have had their time: 96 bytes
    // at 9600 put it 100 ms after the start.
    const auto next =
        *m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                       static_cast<double>(m_offered - m_offeredAtStart) * 10.0 /
                       static_cast<double>(m_bitsPerSecond)));
    return next > now ? next - now : Clock::duration::zero();
}

}  // namespace vexto::sim
