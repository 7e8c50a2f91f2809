#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexto {

/// A serial error: a code from 1 to 23 and its message, optionally followed by
/// " (win error code: %d)" filled with the operating system's error number.
class EComPort : public std::runtime_error {
public:
    /// The message is the code's fixed text, alone.
    explicit EComPort(int code);
    /// The message is the code's fixed text followed by the system error number.
    EComPort(int code, int systemError);

    int Code() const { return m_code; }
    /// The system error number appended to the message, if any.
    std::optional<int> SystemError() const { return m_systemError; }
    /// The port an open failed on, as the settings name it; empty for other errors. It is not
    /// part of the message, which stays as the code's text has it.
    const std::string& Port() const { return m_port; }
    void SetPort(std::string port) { m_port = std::move(port); }
    /// A line for the user that only the failing device could write (a server's own words);
    /// empty when the port's name and the system error number tell enough.
    const std::string& Advice() const { return m_advice; }
    void SetAdvice(std::string advice) { m_advice = std::move(advice); }

    /// The fixed text of a code, e.g. 1 -> "Unable to open com port".
    static std::string_view CodeText(int code);

private:
    int m_code;
    std::optional<int> m_systemError;
    std::string m_port;
    std::string m_advice;
};

/// The device of an open port went away (a hang-up, an adapter pulled out).
/// The connection has delivered the bytes read before it and closed itself
/// when this is reported through OnHandOverError.
class EDeviceGone : public std::runtime_error {
public:
    /// `port` is the settings' Port text, as the user chose it.
    explicit EDeviceGone(const std::string& port);
    const std::string& Port() const { return m_port; }

private:
    std::string m_port;
};

}  // namespace vexto
