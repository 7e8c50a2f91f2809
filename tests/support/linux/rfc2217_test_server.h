#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/telnet_codec.h"
#include "support/linux/local_socket.h"

namespace vexto::test {

/// An RFC 2217 server of the test's own for one connection, on a free port of 127.0.0.1. It
/// agrees to every option and answers the question that ends a client's negotiation. Then it
/// answers every request as a willing server would, or, for a server that hangs after the
/// negotiation, none; and, when told, it sends what a broken or hostile one would.
class Rfc2217TestServer {
public:
    enum class Answers { Everything, NegotiationOnly };

    explicit Rfc2217TestServer(Answers answers = Answers::Everything)
        : m_answers(answers), m_listener(1) {
        m_thread = std::thread([this] { serve(); });
    }
    ~Rfc2217TestServer() {
        m_reading = false;
        if (m_client >= 0) {
            ::shutdown(m_client, SHUT_RDWR);
        }
        m_thread.join();
        if (m_client >= 0) {
            ::close(m_client);
        }
    }
    Rfc2217TestServer(const Rfc2217TestServer&) = delete;
    Rfc2217TestServer& operator=(const Rfc2217TestServer&) = delete;

    std::string where() const { return m_listener.where(); }
    std::string portName() const { return "rfc2217://" + where(); }
    /// Sends `bytes` (the client may have to read for them all to go).
    bool send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    /// From now on reads nothing more, so that what the client sends piles up.
    void stopReading() { m_reading = false; }
    /// From now on answers a request for bit rate `rate` with another rate, as a server whose
    /// device cannot run at it does.
    void refuseRate(std::uint32_t rate) { m_refusedRate = rate; }
    /// The com port requests received after the negotiation's question.
    int requestsReceived() const { return m_requests; }
    /// The line's bytes received so far.
    std::string dataReceived() const {
        std::lock_guard lock(m_dataMutex);
        return m_data;
    }
    /// Whether the client has closed its connection.
    bool clientClosed() const { return m_clientClosed; }

private:
    void serve() {
        // Polled, so that a server no client came to still ends with the test.
        for (;;) {
            if (!m_reading) {
                return;
            }
            pollfd p{m_listener.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                break;
            }
        }
        m_client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        telnet::Decoder decoder;
        std::vector<telnet::Event> events;
        char buffer[4096];
        while (m_reading) {
            pollfd p{m_client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;  // looks at m_reading again
            }
            const ssize_t n = ::read(m_client, buffer, sizeof buffer);
            if (n <= 0) {
                m_clientClosed = true;
                return;
            }
            events.clear();
            const std::size_t data =
                decoder.Decode(buffer, static_cast<std::size_t>(n), buffer, events);
            {
                std::lock_guard lock(m_dataMutex);
                m_data.append(buffer, data);
            }
            for (const telnet::Event& e : events) {
                if (e.kind == telnet::Event::Kind::Negotiation && e.verb == telnet::WILL) {
                    send(telnet::Negotiation(telnet::DO, e.option));
                } else if (e.kind == telnet::Event::Kind::Subnegotiation && !e.value.empty()) {
                    answer(e.value);
                }
            }
        }
    }

    void answer(const std::string& request) {
        const auto command = static_cast<unsigned char>(request[0]);
        // A question (SET-CONTROL 0) is answered with "no flow control".
        const bool question = request == std::string{char(telnet::cpcSetControl), '\0'};
        if (!question || m_questionAnswered) {
            ++m_requests;
            if (m_answers == Answers::NegotiationOnly) {
                return;
            }
        }
        m_questionAnswered = m_questionAnswered || question;
        std::string value = question ? std::string(1, '\x01') : request.substr(1);
        if (command == telnet::cpcSetBaudRate && value.size() == 4 && m_refusedRate != 0 &&
            rateOf(value) == m_refusedRate) {
            value = std::string{0, 0, char(0x25), char(0x80)};  // 9600
        }
        send(telnet::ComPortRequest(static_cast<unsigned char>(command + telnet::kServerOffset),
                                    value));
    }

    static std::uint32_t rateOf(const std::string& bytes) {
        std::uint32_t rate = 0;
        for (const char c : bytes) {
            rate = rate << 8 | static_cast<unsigned char>(c);
        }
        return rate;
    }

    const Answers m_answers;
    LocalSocket m_listener;
    std::atomic<int> m_client{-1};    // set by the server's thread, used by the test's too
    bool m_questionAnswered = false;  // the server's thread only
    std::atomic<bool> m_reading{true};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_clientClosed{false};
    std::atomic<std::uint32_t> m_refusedRate{0};
    mutable std::mutex m_dataMutex;
    std::string m_data;  // guarded by m_dataMutex
    std::thread m_thread;
};

}  // namespace vexto::test
