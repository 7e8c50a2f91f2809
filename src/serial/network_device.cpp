// A port at a server, behind the same device interface as a local one. The line's bytes travel
// in a TCP stream, as they are (tcp://) or inside telnet with the com port option (rfc2217://),
// which also carries the line settings and the modem lines.
#include "serial/network_device.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/com_port_error.h"
#include "serial/device_engine.h"
#include "serial/net_socket.h"
#include "serial/telnet_codec.h"

namespace vexto {

namespace {

using Clock = std::chrono::steady_clock;
using telnet::ComPortMessage;

// Decoded bytes a settings change may hold while it reads on to its answers; beyond this it
// gives up rather than grow.
constexpr std::size_t kHeldDataLimit = std::size_t{16} << 20;
// Replies and requests not yet taken by a server that does not read; beyond this the
// connection counts as broken rather than grow.
constexpr std::size_t kBacklogLimit = 64 * 1024;
// Answers kept that no request waits for (a server that repeats itself).
constexpr std::size_t kAnswerLimit = 64;
// How long a settings change, a modem-line change or a purge waits for the server.
constexpr std::chrono::seconds kAnswerLimitTime{5};
constexpr std::size_t kReadChunk = 64 * 1024;
// The most of a server's words passed on to the user.
constexpr std::size_t kServerTextLimit = 200;

[[noreturn]] void raise(int code, int systemError, const std::string& port,
                        const std::string& advice) {
    EComPort error(code, systemError);
    error.SetPort(port);
    error.SetAdvice(advice);
    throw error;
}

// A server's words as one line of printable text.
std::string serverText(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            text.push_back(c);
        } else if (!text.empty() && text.back() != ' ') {
            text.push_back(' ');
        }
        if (text.size() >= kServerTextLimit) {
            break;
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

class NetworkDevice final : public SerialDevice {
public:
    NetworkDevice(std::unique_ptr<NetSocket> socket, const NetworkPortName& name)
        : m_socket(std::move(socket)), m_telnet(name.protocol == NetworkProtocol::Rfc2217) {}

    ~NetworkDevice() override = default;

    // Negotiates the com port option by `deadline`, or until `cancel` is signalled; the outcome
    // for Open to tell.
    enum class Negotiated { Accepted, Refused, Closed, TimedOut, Cancelled };
    Negotiated Negotiate(Clock::time_point deadline, NetWaker* cancel, std::string& closingWords) {
        using namespace telnet;
        const WhileOpening opening(*this, cancel);
        std::string offer;
        for (const unsigned char option : {kOptionBinary, kOptionSuppressGoAhead}) {
            offer += Negotiation(WILL, option);
            offer += Negotiation(DO, option);
            m_localAsked.set(option);
            m_remoteAsked.set(option);
        }
        offer += Negotiation(WILL, kOptionComPort);
        m_localAsked.set(kOptionComPort);
        if (!sendControl(offer, deadline)) {
            return m_openCancelled ? Negotiated::Cancelled
                   : m_gone        ? Negotiated::Closed
                                   : Negotiated::TimedOut;
        }
        std::unique_lock lock(m_readMutex);
        readUntil(lock, deadline, [&] { return m_comPortAnswered; });
        if (m_comPortAnswered && !m_localOn.test(kOptionComPort)) {
            return Negotiated::Refused;
        }
        if (m_comPortAnswered) {
            // A server that cannot give the port (another client has it) may accept the
            // option all the same and then say why and hang up: only an answer to a question
            // shows that the port is served.
            m_answers.clear();
            const bool served =
                sendControl(ComPortRequest(cpcSetControl, std::string(1, '\0')), deadline) &&
                readUntil(lock, deadline, [&] {
                    return std::any_of(
                        m_answers.begin(), m_answers.end(),
                        [](const ComPortMessage& a) { return a.command == cpcSetControl; });
                });
            m_answers.clear();
            if (served) {
                return Negotiated::Accepted;
            }
        }
        if (m_openCancelled) {
            return Negotiated::Cancelled;
        }
        readAvailable();  // the server's last words, when it said some
        closingWords = serverText(std::string_view(m_held).substr(m_heldStart));
        return m_gone ? Negotiated::Closed : Negotiated::TimedOut;
    }

    void SetQueueSizes(const TComBuffer&) override {}

    void SetLine(const PortSettings& settings) override {
        if (!m_telnet) {
            return;  // a raw port keeps the line settings the server gave it
        }
        request(telnet::LineRequests(settings), 7, Clock::now() + kAnswerLimitTime);
    }

    // SetLine for the thread that opens: by the open's `deadline`, and ended at once by
    // `cancel`. Whether `cancel` came tells OpenCancelled.
    void SetLineWhileOpening(const PortSettings& settings, Clock::time_point deadline,
                             NetWaker* cancel) {
        const WhileOpening opening(*this, cancel);
        request(telnet::LineRequests(settings), 7, deadline);
    }

    bool OpenCancelled() const { return m_openCancelled; }

    void SetTimeouts(const TComTimeouts& timeouts) override { m_timeouts = timeouts; }

    int Write(std::string_view bytes) override {
        const auto limit =
            std::chrono::milliseconds(static_cast<long long>(m_timeouts.WriteTotalConstant) +
                                      static_cast<long long>(m_timeouts.WriteTotalMultiplier) *
                                          static_cast<long long>(bytes.size()));
        const std::size_t sent = WriteUnlessCancelled(bytes, Clock::now() + limit);
        if (sent < bytes.size()) {
            throw EComPort(2, NetErrorTimedOut());
        }
        return static_cast<int>(sent);
    }

    // A byte counts as sent once the socket has taken it: what the server still holds for the
    // line is beyond reach.
    std::size_t WriteUnlessCancelled(std::string_view bytes, WriteDeadline deadline) override {
        if (m_cancel) {
            return 0;
        }
        // Write (main thread) and the send queue's writer may both be in here.
        std::string escaped;
        std::string_view out = bytes;
        if (m_telnet) {
            telnet::AppendEscaped(escaped, bytes);
            out = escaped;
        }
        std::size_t offset = 0;
        std::size_t counted = 0;
        bool secondOfPair = false;
        for (;;) {
            {
                std::lock_guard lock(m_writeMutex);
                if (!flushBacklogLocked()) {
                    failWrite();
                }
                if (m_backlog.empty() && offset < out.size()) {
                    const long n = m_socket->SendSome(out.data() + offset, out.size() - offset);
                    if (n < 0) {
                        failWrite();
                    }
                    for (std::size_t i = offset; i < offset + static_cast<std::size_t>(n); ++i) {
                        if (secondOfPair) {
                            secondOfPair = false;
                            continue;
                        }
                        ++counted;
                        secondOfPair =
                            m_telnet && static_cast<unsigned char>(out[i]) == telnet::IAC;
                    }
                    offset += static_cast<std::size_t>(n);
                    if (secondOfPair) {
                        // Half a doubled 0xFF is on the way; its other half goes before
                        // anything else, whoever sends next.
                        m_backlog.push_back(static_cast<char>(telnet::IAC));
                        ++offset;
                        secondOfPair = false;
                    }
                }
            }
            if (offset >= out.size()) {
                return counted;
            }
            if (m_cancel) {
                return counted;
            }
            if (deadline && Clock::now() >= *deadline) {
                throw EComPort(2, NetErrorTimedOut());
            }
            const NetSocket::Ready ready = m_socket->WaitFor(false, true, &m_writerWaker, deadline);
            if (ready.broken && !ready.writable) {
                m_gone = true;
                throw EComPort(2, NetErrorConnectionReset());
            }
        }
    }

    void CancelWrites() override {
        m_cancel = true;
        m_writerWaker.Signal();
        // What the server holds for the line goes too, as a stopped send's rest would.
        purge(telnet::kPurgeToSend, std::nullopt);
    }

    void ResumeWrites() override { m_cancel = false; }

    std::string Read(int maxBytes) override {
        std::unique_lock lock(m_readMutex);
        readAvailable();
        const std::size_t n = std::min<std::size_t>(heldSize(), static_cast<std::size_t>(maxBytes));
        std::string bytes = m_held.substr(m_heldStart, n);
        takeHeld(n);
        return bytes;
    }

    int QueuedCount() override {
        std::unique_lock lock(m_readMutex);
        readAvailable();
        return static_cast<int>(std::min<std::size_t>(heldSize(), 1u << 30));
    }

    unsigned TakeLineErrors() override { return 0; }

    ModemLines GetModemLines() override {
        std::lock_guard lock(m_readMutex);
        return m_modem;
    }

    bool OutputLineOn(OutputLine line) override {
        return line == OutputLine::DTR ? m_dtr.load() : m_rts.load();
    }

    void SetOutputLine(OutputLine line, bool on) override {
        if (!m_telnet) {
            return;  // a raw port has no modem lines to drive
        }
        using namespace telnet;
        const unsigned char value = line == OutputLine::DTR ? (on ? kControlDtrOn : kControlDtrOff)
                                                            : (on ? kControlRtsOn : kControlRtsOff);
        const ComPortMessage r{cpcSetControl, std::string(1, static_cast<char>(value))};
        request({r}, 7, Clock::now() + kAnswerLimitTime);
    }

    void AbortPending() override {
        m_cancel = true;
        m_writerWaker.Signal();
        if (!m_gone) {
            purge(telnet::kPurgeBoth, Clock::now() + std::chrono::seconds(1));
        }
    }

    void DiscardQueues() noexcept override {
        std::lock_guard lock(m_readMutex);
        m_held.clear();
        m_heldStart = 0;
    }

    bool Gone() const override { return m_gone; }

    WaitResult WaitForEvents(TComEvents mask, bool wantBytes) override {
        WaitResult result;
        if (m_stop) {
            result.stopped = true;
            return result;
        }
        {
            std::lock_guard lock(m_readMutex);
            takeModemEvents(mask, result.events);
            if (wantBytes && heldSize() > 0) {
                result.readable = true;
            }
        }
        if (result.readable || !result.events.empty()) {
            return result;
        }
        const NetSocket::Ready ready = m_socket->WaitFor(wantBytes, false, &m_watcherWaker, {});
        if (m_stop) {
            result.stopped = true;
            return result;
        }
        result.readable = wantBytes && (ready.readable || ready.broken);
        if (ready.broken && !wantBytes) {
            m_gone = true;
            result.gone = true;
        }
        return result;
    }

    long TakeReceived(char* into, std::size_t size) override {
        std::lock_guard lock(m_readMutex);
        if (heldSize() > 0) {
            const std::size_t n = std::min(size, heldSize());
            std::copy_n(m_held.data() + m_heldStart, n, into);
            takeHeld(n);
            return static_cast<long>(n);
        }
        if (m_gone) {
            return -1;
        }
        const long n = m_socket->ReceiveSome(into, size);
        if (n < 0) {
            m_gone = true;
            return -1;
        }
        if (n == 0 || !m_telnet) {
            return n;
        }
        return static_cast<long>(decode(into, static_cast<std::size_t>(n), into));
    }

    void WaitForStop() override {
        while (!m_stop) {
            m_socket->WaitFor(false, false, &m_watcherWaker, {});
        }
    }

    void RequestStop() override {
        m_stop = true;
        m_watcherWaker.Signal();
    }

    void Wake() override { m_watcherWaker.Signal(); }

private:
    // Lets the open's cancel signal end every wait for the server while it lives.
    class WhileOpening {
    public:
        WhileOpening(NetworkDevice& device, NetWaker* cancel) : m_device(device) {
            m_device.m_openCancel = cancel;
        }
        ~WhileOpening() { m_device.m_openCancel = nullptr; }
        WhileOpening(const WhileOpening&) = delete;
        WhileOpening& operator=(const WhileOpening&) = delete;

    private:
        NetworkDevice& m_device;
    };

    [[noreturn]] void failWrite() {
        m_gone = true;
        throw EComPort(2, m_socket->LastError());
    }

    // --- writing: every send goes through the backlog's lock, the backlog first ---

    // Sends what the backlog holds as far as the socket takes it now; false when the
    // connection broke.
    bool flushBacklogLocked() {
        while (!m_backlog.empty()) {
            const long n = m_socket->SendSome(m_backlog.data(), m_backlog.size());
            if (n < 0) {
                m_gone = true;
                return false;
            }
            if (n == 0) {
                return true;
            }
            m_backlog.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Queues `bytes` behind the backlog and waits, until `deadline` when given, for the socket
    // to take them. False when the connection broke or the deadline came first (what is left
    // goes with the next send, so the stream stays whole).
    bool sendControl(std::string_view bytes, WriteDeadline deadline) {
        for (bool first = true;; first = false) {
            {
                std::lock_guard lock(m_writeMutex);
                if (first) {
                    if (m_backlog.size() + bytes.size() > kBacklogLimit) {
                        m_gone = true;
                        return false;
                    }
                    m_backlog.append(bytes);
                }
                if (!flushBacklogLocked()) {
                    return false;
                }
                if (m_backlog.empty()) {
                    return true;
                }
            }
            if (!deadline || Clock::now() >= *deadline) {
                return false;
            }
            const NetSocket::Ready ready = m_socket->WaitFor(false, true, m_openCancel, deadline);
            if (ready.woken) {
                m_openCancelled = true;
                return false;
            }
            if (ready.broken && !ready.writable) {
                m_gone = true;
                return false;
            }
        }
    }

    void purge(unsigned char which, WriteDeadline deadline) {
        if (m_telnet) {
            sendControl(telnet::ComPortRequest(telnet::cpcPurgeData,
                                               std::string(1, static_cast<char>(which))),
                        deadline);
        }
    }

    // Sends `requests` one at a time, each after the server has answered the one before: a
    // server that applies them as they come may answer a request with the state a later one
    // left. Serial error `code` when an answer does not confirm its request, or none comes by
    // `deadline`.
    void request(const std::vector<ComPortMessage>& requests, int code,
                 Clock::time_point deadline) {
        std::unique_lock lock(m_readMutex);
        bool answered = true;
        bool confirmed = true;
        for (const ComPortMessage& r : requests) {
            m_answers.clear();
            const bool modemLine = isModemLineControl(r);
            std::string bytes = telnet::ComPortRequest(r.command, r.value);
            if (modemLine) {
                // A server whose device has no modem lines (ser2net on a pseudo-terminal)
                // leaves these unanswered; a question about the flow control after it tells
                // when no answer will come. Such a line is left alone, as a local port
                // without modem lines leaves it.
                bytes += telnet::ComPortRequest(telnet::cpcSetControl,
                                                std::string(1, static_cast<char>(0)));
            }
            if (!sendControl(bytes, deadline)) {
                answered = false;
                break;
            }
            std::optional<ComPortMessage> answer;
            answered = readUntil(lock, deadline, [&] {
                for (const ComPortMessage& a : m_answers) {
                    if (a.command != r.command) {
                        continue;
                    }
                    if (!modemLine) {
                        answer = a;
                        return true;
                    }
                    if (!isModemLineControl(a)) {
                        return true;  // the question's answer: every answer has come
                    }
                    if (sameModemLine(a, r)) {
                        answer = a;
                    }
                }
                return false;
            });
            if (!answered) {
                break;
            }
            if (answer && !telnet::Confirms(r, *answer)) {
                confirmed = false;
                break;
            }
            if (answer) {
                noteOutputLine(r);
            }
        }
        wakeForHeld(lock);
        if (!answered) {
            throw EComPort(code, m_gone ? NetErrorConnectionReset() : NetErrorTimedOut());
        }
        if (!confirmed) {
            throw EComPort(code, NetErrorInvalid());
        }
    }

    static bool isModemLineControl(const ComPortMessage& m) {
        if (m.command != telnet::cpcSetControl || m.value.size() != 1) {
            return false;
        }
        const auto value = static_cast<unsigned char>(m.value[0]);
        return value >= telnet::kControlDtrOn && value <= telnet::kControlRtsOff;
    }

    // Whether two SET-CONTROL values concern the same line (DTR: 7 to 9, RTS: 10 to 12).
    static bool sameModemLine(const ComPortMessage& a, const ComPortMessage& b) {
        const auto line = [](const ComPortMessage& m) {
            return static_cast<unsigned char>(m.value[0]) <= telnet::kControlDtrOff ? 0 : 1;
        };
        return line(a) == line(b);
    }

    // Data read while waiting for an answer waits for the watcher, which may be asleep.
    void wakeForHeld(std::unique_lock<std::mutex>& lock) {
        const bool wake = heldSize() > 0;
        lock.unlock();
        if (wake) {
            m_watcherWaker.Signal();
        }
    }

    void noteOutputLine(const ComPortMessage& r) {
        using namespace telnet;
        if (r.command != cpcSetControl || r.value.size() != 1) {
            return;
        }
        switch (static_cast<unsigned char>(r.value[0])) {
            case kControlDtrOn:
                m_dtr = true;
                break;
            case kControlDtrOff:
                m_dtr = false;
                break;
            case kControlRtsOn:
                m_rts = true;
                break;
            case kControlRtsOff:
                m_rts = false;
                break;
            default:
                break;
        }
    }

    // --- reading: every read and decode holds m_readMutex ---

    std::size_t heldSize() const { return m_held.size() - m_heldStart; }

    void takeHeld(std::size_t n) {
        m_heldStart += n;
        if (m_heldStart == m_held.size()) {
            m_held.clear();
            m_heldStart = 0;
        }
    }

    // Reads what the socket holds now into the held data.
    void readAvailable() {
        // Into a buffer of its own: growing the held data first would clear a whole chunk for
        // every poll that finds nothing, which is most of them.
        char* const chunk = m_readChunk.get();
        while (!m_gone && heldSize() < kHeldDataLimit) {
            const long n = m_socket->ReceiveSome(chunk, kReadChunk);
            if (n <= 0) {
                if (n < 0) {
                    m_gone = true;
                }
                return;
            }
            const std::size_t data = m_telnet ? decode(chunk, static_cast<std::size_t>(n), chunk)
                                              : static_cast<std::size_t>(n);
            m_held.append(chunk, data);
        }
    }

    // Reads until `done` holds, the connection ends or `deadline`; whether `done` held.
    template <typename Done>
    bool readUntil(std::unique_lock<std::mutex>&, Clock::time_point deadline, Done&& done) {
        for (;;) {
            readAvailable();
            if (done()) {
                return true;
            }
            if (m_gone || m_openCancelled || heldSize() >= kHeldDataLimit ||
                Clock::now() >= deadline) {
                return false;
            }
            if (m_socket->WaitFor(true, false, m_openCancel, deadline).woken) {
                m_openCancelled = true;
            }
        }
    }

    std::size_t decode(const char* in, std::size_t size, char* out) {
        m_events.clear();
        const std::size_t data = m_decoder.Decode(in, size, out, m_events);
        for (const telnet::Event& event : m_events) {
            if (event.kind == telnet::Event::Kind::Negotiation) {
                negotiate(event.verb, event.option);
            } else if (event.option == telnet::kOptionComPort) {
                subnegotiation(event.value);
            }
        }
        return data;
    }

    // Answers a negotiation so that no request is answered twice and no answer is answered
    // (the loop telnet's rules guard against).
    void negotiate(unsigned char verb, unsigned char option) {
        using namespace telnet;
        const bool local = verb == DO || verb == DONT;
        const bool wanted = local ? (option == kOptionBinary || option == kOptionSuppressGoAhead ||
                                     option == kOptionComPort)
                                  : (option == kOptionBinary || option == kOptionSuppressGoAhead);
        std::bitset<256>& on = local ? m_localOn : m_remoteOn;
        std::bitset<256>& asked = local ? m_localAsked : m_remoteAsked;
        const bool enable = verb == DO || verb == WILL;
        std::string reply;
        if (enable && wanted) {
            if (!on.test(option) && !asked.test(option)) {
                reply = Negotiation(local ? WILL : DO, option);
            }
            on.set(option);
        } else if (enable) {
            reply = Negotiation(local ? WONT : DONT, option);
        } else if (on.test(option) || asked.test(option)) {
            if (!asked.test(option)) {
                reply = Negotiation(local ? WONT : DONT, option);
            }
            on.reset(option);
        }
        asked.reset(option);
        if (local && option == kOptionComPort) {
            m_comPortAnswered = true;
        }
        if (!reply.empty()) {
            sendControl(reply, std::nullopt);
        }
    }

    void subnegotiation(std::string_view value) {
        const auto message = telnet::ServerMessage(value);
        if (!message) {
            return;
        }
        if (message->command == telnet::cpcNotifyModemState) {
            if (message->value.size() == 1) {
                noteModemState(static_cast<unsigned char>(message->value[0]));
            }
            return;
        }
        if (message->command == telnet::cpcNotifyLineState) {
            return;
        }
        if (m_answers.size() >= kAnswerLimit) {
            m_answers.erase(m_answers.begin());
        }
        m_answers.push_back(*message);
    }

    void noteModemState(unsigned char bits) {
        ModemLines now;
        now.cts = (bits & telnet::kModemCts) != 0;
        now.dsr = (bits & telnet::kModemDsr) != 0;
        now.rlsd = (bits & telnet::kModemCarrier) != 0;
        now.ring = (bits & telnet::kModemRing) != 0;
        NoteModemLineEvents(m_modem, now, TComEvents::All(), m_modemEvents);
        const bool changed = !m_modemEvents.empty();
        m_modem = now;
        if (changed) {
            m_watcherWaker.Signal();
        }
    }

    void takeModemEvents(TComEvents mask, TComEvents& into) {
        for (const TComEvent e : {evCTS, evDSR, evRLSD, evRing}) {
            if (m_modemEvents.contains(e)) {
                m_modemEvents.erase(e);
                if (mask.contains(e)) {
                    into.insert(e);
                }
            }
        }
    }

    std::unique_ptr<NetSocket> m_socket;
    const bool m_telnet;
    NetWaker m_watcherWaker;  // the stop signal, a Wake, news for the watcher
    NetWaker m_writerWaker;   // CancelWrites
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_dtr{false};
    std::atomic<bool> m_rts{false};
    TComTimeouts m_timeouts;

    std::mutex m_writeMutex;
    std::string m_backlog;  // guarded by m_writeMutex

    std::mutex m_readMutex;
    // Guarded by m_readMutex.
    telnet::Decoder m_decoder;
    std::vector<telnet::Event> m_events;
    std::string m_held;  // decoded data read by someone other than the watcher
    const std::unique_ptr<char[]> m_readChunk = std::make_unique<char[]>(kReadChunk);
    std::size_t m_heldStart = 0;
    std::vector<ComPortMessage> m_answers;
    ModemLines m_modem;
    TComEvents m_modemEvents;
    std::bitset<256> m_localOn, m_localAsked, m_remoteOn, m_remoteAsked;
    bool m_comPortAnswered = false;
    // While the thread that opens waits for the server (Negotiate, SetLineWhileOpening): the
    // signal that ends the open, and whether it came.
    NetWaker* m_openCancel = nullptr;
    bool m_openCancelled = false;
};

}  // namespace

EComPort NetworkOpenTimedOut(const NetworkPortName& name, const std::string& portText,
                             int systemError) {
    EComPort error(1, systemError);
    error.SetPort(portText);
    error.SetAdvice(name.where + ": timed out; no answer within " +
                    std::to_string(kNetworkOpenLimit.count()) +
                    " seconds. Is the server on and reachable?");
    return error;
}

namespace {

// The line settings within the open's own time limit. A failure keeps the code and number a
// settings change has (serial error 7) and names the port, as a failed open does.
void setLineWhileOpening(NetworkDevice& device, const PortSettings& settings,
                         Clock::time_point deadline, NetWaker* cancel, const NetworkPortName& name,
                         const std::string& portText) {
    try {
        device.SetLineWhileOpening(settings, deadline, cancel);
    } catch (EComPort& error) {
        if (device.OpenCancelled()) {
            raise(1, NetErrorTimedOut(), portText, name.where + ": connecting was ended.");
        }
        error.SetPort(portText);
        const int number = error.SystemError().value_or(0);
        if (number == NetErrorInvalid()) {
            error.SetAdvice(name.where +
                            " refused the line settings (bit rate, data bits, parity, stop bits "
                            "or flow control); choose ones the port at the server takes.");
        } else if (number == NetErrorConnectionReset()) {
            error.SetAdvice(name.where +
                            " closed the connection while the line settings were being set.");
        } else {
            error.SetAdvice(name.where +
                            ": the server took the connection but did not answer the line "
                            "settings within " +
                            std::to_string(kNetworkOpenLimit.count()) + " seconds.");
        }
        throw;
    }
}

}  // namespace

std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPortName& name,
                                                const std::string& portText, NetWaker* cancel,
                                                const PortSettings* lineSettings) {
    const auto deadline = Clock::now() + kNetworkOpenLimit;
    std::unique_ptr<NetSocket> socket;
    try {
        socket = NetSocket::Connect(name.host, name.port, deadline, cancel);
    } catch (const NetConnectError& error) {
        switch (error.Failure()) {
            case ConnectFailure::Refused:
                raise(1, error.SystemError(), portText,
                      "no server listens on " + name.where + "; is ser2net running there?");
            case ConnectFailure::HostNotFound:
                raise(1, error.SystemError(), portText,
                      name.host + ": host not found (" + error.what() +
                          "). Check the name, or give the server's address.");
            case ConnectFailure::TimedOut:
                throw NetworkOpenTimedOut(name, portText, error.SystemError());
            case ConnectFailure::Cancelled:
                raise(1, error.SystemError(), portText, name.where + ": connecting was ended.");
            case ConnectFailure::Other:
                break;
        }
        raise(1, error.SystemError(), portText, name.where + ": " + error.what() + ".");
    }
    auto device = std::make_unique<NetworkDevice>(std::move(socket), name);
    if (name.protocol == NetworkProtocol::RawTcp) {
        return device;
    }
    std::string closingWords;
    switch (device->Negotiate(deadline, cancel, closingWords)) {
        case NetworkDevice::Negotiated::Accepted:
            if (lineSettings != nullptr) {
                setLineWhileOpening(*device, *lineSettings, deadline, cancel, name, portText);
            }
            return device;
        case NetworkDevice::Negotiated::Refused:
            raise(1, NetErrorProtocolNotSupported(), portText,
                  name.where + " does not speak RFC 2217; use tcp://");
        case NetworkDevice::Negotiated::TimedOut: {
            // A raw TCP port takes the negotiation for data and answers nothing either.
            EComPort error = NetworkOpenTimedOut(name, portText, NetErrorTimedOut());
            error.SetAdvice(error.Advice() + " If it serves raw TCP, use tcp://");
            throw error;
        }
        case NetworkDevice::Negotiated::Cancelled:
            raise(1, NetErrorTimedOut(), portText, name.where + ": connecting was ended.");
        case NetworkDevice::Negotiated::Closed:
            break;
    }
    // A server that cannot give the port (another client has it) says why and hangs up.
    raise(1, NetErrorConnectionReset(), portText,
          closingWords.empty() ? name.where + " closed the connection before the port was ready."
                               : name.where + " says: " + closingWords);
}

}  // namespace vexto
