// The timeline on a conversation through a pseudo-terminal: every millisecond the PC sends a
// signal (through the send queue) and the device answers it, in both directions at once. The
// same run is made with no timeline and with one, and the process's CPU time compared: what
// the timeline costs beyond the receive path, and whether it lost a row.
//
// A pseudo-terminal has no line rate: the connection is set to 921,600 baud, and the load is
// modelled as the signal and answer every millisecond, not as a full line.
//
// Usage: bench_timeline_line [SECONDS]   (default 10; the figure asked for is at 60)
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "support/handover_pump.h"
#include "support/pty_pair.h"
#include "timeline/timeline_feed.h"
#include "timeline/timeline_rows.h"
#include "timeline/timeline_store.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the processor time of all threads in the process, so a run's figure includes the
// answering thread's work. Both runs carry that share, and it largely drops out of their
// difference.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Covers the calling thread alone, so both readings of a pair must be made on the same thread.
// Time spent blocked or preempted does not count.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The feed, with the CPU time its callers spend in it: the watcher's and the writer's share.
class MeasuredTap final : public vexto::ILineTap {
public:
    // Keeps only a reference: the feed has to outlive the tap.
    explicit MeasuredTap(vexto::TimelineFeed& feed) : m_feed(feed) {}
    void Received(std::string_view bytes, Clock::time_point at) noexcept override {
        const double start = threadSeconds();
        m_feed.Received(bytes, at);
        add(threadSeconds() - start);
    }
    // The feed's own start time is handed back unchanged, as EndWrite passes it on to the feed.
    // The write between the two calls is not charged to the tap.
    Clock::time_point BeginWrite() noexcept override {
        const double start = threadSeconds();
        const auto began = m_feed.BeginWrite();
        add(threadSeconds() - start);
        return began;
    }
    void EndWrite(Clock::time_point began, std::string_view sent) noexcept override {
        const double start = threadSeconds();
        m_feed.EndWrite(began, sent);
        add(threadSeconds() - start);
    }
    double Seconds() const { return static_cast<double>(m_nanos.load()) / 1e9; }

private:
    // Callers on different threads add here, so the sum is an atomic integer of nanoseconds, and
    // no addition overwrites another.
    void add(double seconds) { m_nanos += static_cast<std::int64_t>(seconds * 1e9); }
    vexto::TimelineFeed& m_feed;
    std::atomic<std::int64_t> m_nanos{0};
};

// The figures of one run. Each signal is one byte, so signals is also the number of bytes sent.
// Without a timeline the row, pairing and consumer figures stay 0.
struct Result {
    double cpu = 0;
    double wall = 0;
    std::uint64_t signals = 0;
    std::uint64_t answersReceived = 0;
    std::uint64_t sentRows = 0;
    std::uint64_t receivedRows = 0;
    std::uint64_t rowBytes = 0;
    std::uint64_t answered = 0;
    std::uint64_t lostBytes = 0;
    double medianMs = 0;
    double producerCpu = 0;  // in the tap, on the watcher and writer threads
    double consumerCpu = 0;  // taking, building rows, storing
};

Result run(int seconds, bool withTimeline) {
    vexto::test::PtyPair device;
    vexto::test::HandOverPump pump;
    vexto::TComPort port(pump);
    port.SetPort(device.slavePath());
    port.SetCustomBaudRate(921600);
    port.SetBaudRate(vexto::brCustom);
    std::uint64_t received = 0;
    port.OnRxChar = [&](vexto::TComPort& p, int count) { received += p.Read(count).size(); };

    vexto::TimelineFeed feed;
    MeasuredTap tap(feed);
    vexto::TimelineStore store(std::size_t{64} << 20);
    Result result;
    auto countRow = [&](const vexto::TimelineRow& row) {
        (row.direction == vexto::LineDirection::Sent ? result.sentRows : result.receivedRows)++;
        result.rowBytes += row.bytes.size();
    };
    // The row is counted first because the store then takes it by move, and its bytes may no
    // longer be there to measure.
    vexto::TimelineBuilder counting(10ms, [&](vexto::TimelineRow&& row) {
        countRow(row);
        store.Add(std::move(row));
    });
    if (withTimeline) {
        port.SetLineTap(&tap);
    }
    port.Open();

    // The device: answers each PC signal with its code, as the simulated device does.
    std::atomic<bool> stop{false};
    // Clearing the top bit turns 0xC5 into 0x45, and each byte read gives one byte back, so
    // answers can be checked against signals by count alone. The 20 ms poll limit lets the thread
    // notice stop when nothing arrives.
    std::thread answerer([&] {
        while (!stop) {
            pollfd p{device.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(device.masterFd(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                buffer[i] = static_cast<char>(buffer[i] & 0x7F);
            }
            if (n > 0) {
                device.writeMaster(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
        }
    });

    std::vector<vexto::LinePiece> pieces;
    // Read after the port is open and the answering thread started, so setup is not part of the
    // figure.
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto nextSignal = start;
    auto nextPoll = start + 50ms;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= nextSignal) {
            // The low four bits of the count pick the code: signal 0 sends 0xC0, signal 15 sends
            // 0xCF, and signal 16 starts again at 0xC0.
            port.Send({std::string(1, static_cast<char>(0xC0 | (result.signals & 0x0F)))});
            ++result.signals;
            // Advances from the planned time, not from now, so a late wake-up is made good. Waking
            // at 3.2 ms with the 1 ms signal still due sends those for 1, 2 and 3 ms in successive
            // passes, as sleeping until a past time returns at once.
            nextSignal += 1ms;
        }
        pump.RunPending();
        if (now >= nextPoll) {
            if (withTimeline) {
                // The pump runs outside this stretch, so handling received bytes is not charged to
                // the timeline.
                const double consumerStart = threadSeconds();
                feed.Take(pieces, now);
                for (const auto& piece : pieces) {
                    counting.Add(piece);
                }
                pieces.clear();
                counting.EndIdleRow(now);
                result.consumerCpu += threadSeconds() - consumerStart;
            }
            nextPoll += 50ms;
        }
        std::this_thread::sleep_until(std::min(nextSignal, nextPoll));
    }
    // The last answers.
    pump.RunUntil([&] { return received >= result.signals; }, 2s);
    // Comes after the wait above: an answer arriving with the tap off would be counted as received
    // but be in no row. The feed and tap are also destroyed before the port, so it must let go of
    // them first.
    port.SetLineTap(nullptr);
    port.Close();
    // Both readings include the wait for the last answers and the closing, but not the final
    // taking of pieces below.
    result.cpu = cpuSeconds() - cpuStart;
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The thread uses stop and device by reference, so it must be joined before they go out of
    // scope.
    stop = true;
    answerer.join();
    if (withTimeline) {
        feed.TakeAll(pieces);
        for (const auto& piece : pieces) {
            counting.Add(piece);
        }
        // Finishes the row still open, whose bytes would otherwise be absent from rowBytes and
        // from the summary.
        counting.EndRow();
        const auto summary = counting.Summary(vexto::SignalKind::REC);
        result.answered = summary.answered;
        result.medianMs =
            summary.median ? std::chrono::duration<double, std::milli>(*summary.median).count() : 0;
    }
    result.answersReceived = received;
    result.producerCpu = tap.Seconds();
    result.lostBytes = feed.LostBytes();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi and is raised to 1, as are zero and negative
    // values.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf(
        "timeline on a pty, a signal and its answer every ms for %d s (921,600 baud set; "
        "a pty has no rate)\n",
        seconds);
    const Result without = run(seconds, false);
    const Result with = run(seconds, true);
    std::printf(
        "  without timeline: %.3f s CPU in %.2f s (%.1f%% of a core), %llu signals, %llu "
        "answers\n",
        without.cpu, without.wall, 100 * without.cpu / without.wall,
        static_cast<unsigned long long>(without.signals),
        static_cast<unsigned long long>(without.answersReceived));
    std::printf(
        "  with timeline:    %.3f s CPU in %.2f s (%.1f%% of a core), %llu signals, %llu "
        "answers\n",
        with.cpu, with.wall, 100 * with.cpu / with.wall,
        static_cast<unsigned long long>(with.signals),
        static_cast<unsigned long long>(with.answersReceived));
    // Compares shares, not seconds, because the wall times differ slightly. 1.20 s and 1.26 s of
    // CPU in 10 s each give 0.60%; noise can make it negative.
    std::printf("  difference of the two runs: %.2f%% of a core (noisy on a shared machine)\n",
                100 * (with.cpu / with.wall - without.cpu / without.wall));
    // Measured directly inside the second run, so it does not depend on the first: 20 ms in the
    // tap and 30 ms building rows over 10 s is 0.500%. The goal is only printed and does not
    // affect the exit status.
    std::printf(
        "  timeline's own CPU: %.1f ms in the tap (watcher and writer), %.1f ms taking and "
        "building rows: %.3f%% of a core (goal: under 5%%)\n",
        1e3 * with.producerCpu, 1e3 * with.consumerCpu,
        100 * (with.producerCpu + with.consumerCpu) / with.wall);
    std::printf(
        "  rows: %llu sent, %llu received, %llu bytes in rows of %llu bytes crossed; "
        "%llu bytes lost; %llu answers paired, median %.3f ms\n",
        static_cast<unsigned long long>(with.sentRows),
        static_cast<unsigned long long>(with.receivedRows),
        static_cast<unsigned long long>(with.rowBytes),
        static_cast<unsigned long long>(with.signals + with.answersReceived),
        static_cast<unsigned long long>(with.lostBytes),
        static_cast<unsigned long long>(with.answered), with.medianMs);
    // With 10,000 signals and 10,000 answers the rows must hold exactly 20,000 bytes; a byte too
    // many fails as well as one too few. An answer that never reached the port is not counted as
    // crossed, so it does not fail this.
    const bool lostNothing =
        with.lostBytes == 0 && with.rowBytes == with.signals + with.answersReceived;
    std::printf("  %s\n", lostNothing ? "no row lost" : "ROWS LOST");
    return lostNothing ? 0 : 1;
}
