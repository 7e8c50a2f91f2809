// The device end on Windows: the other port of a joined pair (a null-modem cable, or under Wine
// two pseudo-terminals joined by socat). scripts/windows-test names the pairs:
// VEXTO_TEST_PORT_PAIR for the first line, VEXTO_TEST_SECOND_PORT_PAIR for the second, each as
// "<connection's port> <device's port>".
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/device_end.h"

namespace vexto::test {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring devicePath(const std::string& port) {
    return L"\\\\.\\" + std::wstring(port.begin(), port.end());
}

[[noreturn]] void failed(const char* what, const std::string& port) {
    throw std::runtime_error(std::string(what) + " " + port + " failed, error " +
                             std::to_string(::GetLastError()));
}

class PairedPort final : public DeviceEnd {
public:
    PairedPort(std::string connectionPort, const std::string& devicePort)
        : m_portName(std::move(connectionPort)) {
        // Overlapped, so that write() can give up on a transfer at its deadline; a plain handle
        // would block inside WriteFile.
        m_device = ::CreateFileW(devicePath(devicePort).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (m_device == INVALID_HANDLE_VALUE) {
            failed("opening", devicePort);
        }
        // Filled from the port first, so that the fields not set below keep the driver's values.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(m_device, &dcb);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        // With no flow control the other side cannot hold up a write through CTS, DSR or XOFF, and
        // XON and XOFF characters pass as data.
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!::SetCommState(m_device, &dcb)) {
            failed("setting up", devicePort);
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;  // reads take what is there and return
        ::SetCommTimeouts(m_device, &timeouts);
        // A second handle on the connection's port, to count what waits there. Windows itself
        // refuses it; Wine, which these tests run under, does not.
        m_watch = ::CreateFileW(devicePath(m_portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr);
        // What an earlier test left on either side is not this one's.
        ::PurgeComm(m_device, PURGE_RXCLEAR | PURGE_TXCLEAR);
        if (m_watch != INVALID_HANDLE_VALUE) {
            ::PurgeComm(m_watch, PURGE_RXCLEAR);
        }
    }

    ~PairedPort() override {
        if (m_watch != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_watch);
        }
        ::CloseHandle(m_device);
    }

    const std::string& portName() const override { return m_portName; }

    bool write(std::string_view bytes, std::chrono::milliseconds deadline) override {
        const auto end = Clock::now() + deadline;
        while (!bytes.empty()) {
            OVERLAPPED ov{};
            ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            // At most 65536 bytes a turn, all under the one deadline: 150000 bytes go as 65536,
            // 65536 and 18928 when each turn completes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
            DWORD written = 0;
            bool ok = ::WriteFile(m_device, bytes.data(), chunk, &written, &ov) != 0;
            if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
                if (::WaitForSingleObject(ov.hEvent, msLeft(end)) != WAIT_OBJECT_0) {
                    // Wine ends a pending write on CancelIoEx (not on PurgeComm).
                    ::CancelIoEx(m_device, &ov);
                }
                // Waits for the real end even after a cancel, because ov and the bytes must stay
                // alive until the driver is done with them. A cancelled write gives false here,
                // while one that finished just before the cancel still counts as written.
                ok = ::GetOverlappedResult(m_device, &ov, &written, TRUE) != 0;
            } else if (ok) {
                ok = ::GetOverlappedResult(m_device, &ov, &written, TRUE) != 0;
            }
            ::CloseHandle(ov.hEvent);
            bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    std::string read(std::size_t n, std::chrono::milliseconds deadline) override {
        const auto end = Clock::now() + deadline;
        std::string got;
        while (got.size() < n) {
            // Takes before it looks at the clock, so a deadline of 0 still returns what is already
            // waiting. The total cannot pass n, because each take is limited to what is missing.
            got += take(n - got.size());
            if (got.size() >= n || Clock::now() >= end) {
                break;
            }
            ::Sleep(1);
        }
        return got;
    }

    std::string drain() override {
        std::string got;
        // Ends at the first empty take, which means an empty queue or a failed read; a queue above
        // 1 MiB needs several turns.
        for (std::string more; !(more = take(1 << 20)).empty();) {
            got += more;
        }
        return got;
    }

    // A result of -1 means the queue cannot be counted, either for want of the second handle or
    // because the driver refused; 0 is a queue that is really empty.
    int portQueued() const override {
        COMSTAT stat{};
        DWORD errors = 0;
        if (m_watch == INVALID_HANDLE_VALUE || !::ClearCommError(m_watch, &errors, &stat)) {
            return -1;
        }
        return static_cast<int>(stat.cbInQue);
    }

    // Through the second handle on the connection's port, which only Wine gives.
    std::optional<LineSettings> portLine() const override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (m_watch == INVALID_HANDLE_VALUE || !::GetCommState(m_watch, &dcb)) {
            return std::nullopt;
        }
        return LineSettings{static_cast<unsigned>(dcb.BaudRate), dcb.StopBits == TWOSTOPBITS};
    }

private:
    static DWORD msLeft(Clock::time_point end) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        // The clamp matters for the cast: -1 as a DWORD would be INFINITE, and a missed deadline
        // would become an endless wait. Part of a millisecond counts as a whole one.
        return left > 0 ? static_cast<DWORD>(left) : 0;
    }

    // Reads only what the driver counts, so the read never waits (a pending read cannot be
    // cancelled safely under Wine).
    std::string take(std::size_t most) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!::ClearCommError(m_device, &errors, &stat) || stat.cbInQue == 0) {
            return {};
        }
        // Never longer than the queue, so the read can complete from what is there: with 300 bytes
        // queued and most 10 it asks for 10 and leaves 290.
        std::string out(std::min<std::size_t>(most, stat.cbInQue), '\0');
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        // A pending read is no failure; it goes on to GetOverlappedResult, which waits for it and
        // sets the count. Either failure sets the count to 0, so the caller gets an empty string,
        // the same as when nothing had come.
        if (!::ReadFile(m_device, out.data(), static_cast<DWORD>(out.size()), &got, &ov) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            got = 0;
        } else if (!::GetOverlappedResult(m_device, &ov, &got, TRUE)) {
            got = 0;
        }
        ::CloseHandle(ov.hEvent);
        out.resize(got);
        return out;
    }

    std::string m_portName;
    HANDLE m_device = INVALID_HANDLE_VALUE;
    HANDLE m_watch = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<DeviceEnd> OpenDeviceEnd(int line, std::string* whyNot) {
    const char* variable = line == 0 ? "VEXTO_TEST_PORT_PAIR" : "VEXTO_TEST_SECOND_PORT_PAIR";
    const char* pair = std::getenv(variable);
    std::istringstream names(pair != nullptr ? pair : "");
    std::string connectionPort, devicePort;
    if (!(names >> connectionPort >> devicePort)) {
        if (whyNot != nullptr) {
            *whyNot = std::string("no joined port pair (") + variable + ")";
        }
        return nullptr;
    }
    return std::make_unique<PairedPort>(connectionPort, devicePort);
}

}  // namespace vexto::test
