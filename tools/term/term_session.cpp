#include "term_session.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "capture/capture_file.h"
#include "sequence/sequence_run.h"
#include "serial/com_port.h"
#include "serial/network_port.h"
#include "ports/open_failure.h"
#include "serial/platform_names.h"
#include "ports/port_error_advice.h"
#include "ports/port_return_watch.h"
#include "settings/settings_file.h"
#include "signal/signal_codes.h"
#include "term_output.h"
#include "term_system.h"
#include "term_timeline.h"

namespace vexto::term {
namespace {

using Clock = std::chrono::steady_clock;

// The most bytes taken from the connection per hand-over, as the window takes them: the rest
// is handed over again, so stdin and the steps get their turn during a long burst.
constexpr int kReceiveSlice = 256 * 1024;
// A send goes to the port's send queue in pieces, each with the time limit of a write of it.
constexpr std::size_t kSendPiece = 4096;
// Standard input is read on only while less than this waits in the send queue, so that a fast
// input (a file piped in) is held back by the line rather than held in memory.
constexpr std::size_t kInputAhead = 128 * 1024;
// How much of the text received last a timed-out wait shows.
constexpr std::size_t kShownTail = 200;
// What to do about a port that is missing or wrong, in this program's terms.
constexpr const char* kChoosePortHere =
    "Give the port as an argument or with --port; vexto-term --list shows the ports.";

// Runs the connection's hand-overs on the main thread: queued from the watcher, run by the loop.
class LoopPoster : public IMainThreadPoster {
public:
    explicit LoopPoster(MainLoop& loop) : m_loop(loop) {}
    void Post(std::function<void()> work) override {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        m_loop.Wake();
    }
    void RunPending() {
        std::deque<std::function<void()>> batch;
        {
            const std::lock_guard lock(m_mutex);
            batch.swap(m_queue);
        }
        for (auto& work : batch) {
            work();
        }
    }

private:
    MainLoop& m_loop;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

std::vector<std::size_t> pieceStarts(std::size_t size) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < size; at += kSendPiece) {
        starts.push_back(at);
    }
    return starts;
}

std::string firstLine(std::string text) {
    if (const std::size_t end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

class TermSession {
public:
    TermSession(const TermOptions& options, std::string program)
        : m_options(options),
          m_program(std::move(program)),
          m_poster(m_loop),
          m_port(m_poster),
          m_formatter(options.mode, options.times, colourChosen(options.colour),
                      receivedTimeText(options)),
          m_lineEnding(options.lineEnding) {}

    int Run() {
        std::optional<SequenceRun> run;
        try {
            run.emplace(buildSteps());
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        m_run = &*run;
        m_hasSteps = run->StepCount() > 0;

        const std::filesystem::path settings = m_options.settingsFile
                                                   ? std::filesystem::path(*m_options.settingsFile)
                                                   : SettingsFileToLoad();
        // The connection's start port is a guess for the window's first run; here nobody
        // chose it, and a script should not find itself talking to an on-board port.
        if (!m_options.port && !ReadSettingValue(settings, "ComPort", "Port")) {
            message(m_program + ": no port was given. " + kChoosePortHere);
            return kExitPortError;
        }
        try {
            LoadSettings(m_port, settings);
            applyOverrides();
        } catch (const std::exception& error) {
            return portError(error);
        }
        if (m_options.captureFile) {
            try {
                m_capture = std::make_unique<CaptureWriter>(
                    *m_options.captureFile, m_poster,
                    [this](const ECaptureFile& error) { captureFailed(error); });
            } catch (const std::exception& error) {
                return fail(std::string("cannot capture: ") + error.what());
            }
        }
        if (m_options.timelineFile || m_options.showSent) {
            try {
                m_timeline = std::make_unique<TermTimeline>(
                    m_port, m_options.timelineFile, m_options.showSent, m_options.times,
                    colourChosen(m_options.colour), m_formatter, LocalTimeOfDay,
                    [this](std::string_view plain, std::string_view terminal) {
                        showSent(plain, terminal);
                    });
            } catch (const std::exception& error) {
                return fail(error.what());
            }
        }
        m_port.OnRxChar = [this](TComPort&, int count) { received(count); };
        m_port.OnHandOverError = [this](TComPort&, const std::exception& error) {
            handOverError(error);
        };
        m_port.OnSendProgress = [this](TComPort&, const SendProgress& progress) {
            showProgress(progress);
        };
        try {
            m_port.Open();
            m_opened = IdentifyDevice(DevicePathForPort(m_port.Settings().Port));
        } catch (const std::exception& error) {
            return finish(portError(error));
        }
        run->Start(Clock::now());
        return finish(loop());
    }

private:
    static bool colourChosen(ColourChoice choice) {
        if (choice != ColourChoice::Auto) {
            return choice == ColourChoice::Always;
        }
        const char* noColour = std::getenv("NO_COLOR");
        return (noColour == nullptr || *noColour == '\0') && IsTerminal(StdStream::Output);
    }

    // With the sent bytes in the output and times, each received piece is marked as such.
    static OutputFormatter::TimeText receivedTimeText(const TermOptions& options) {
        if (!options.showSent) {
            return LocalTimeOfDay;
        }
        return [](std::chrono::system_clock::time_point at) { return LocalTimeOfDay(at) + " <<"; };
    }

    void showSent(std::string_view plain, std::string_view terminal) {
        if (m_stdoutOpen && !WriteAll(StdStream::Output, terminal)) {
            m_stdoutOpen = false;
            m_ended = m_ended || !m_hasSteps;
        }
        if (m_capture) {
            m_capture->Append(plain);
        }
    }

    void pollTimeline() {
        if (!m_timeline) {
            return;
        }
        try {
            m_timeline->Poll();
        } catch (const std::exception& error) {
            message(m_program + ": " + error.what());
            m_exit = kExitPortError;
        }
    }

    SequenceRun buildSteps() const {
        std::vector<SequenceStep> steps;
        for (std::size_t i = 0; i < m_options.steps.size(); ++i) {
            const StepOption& option = m_options.steps[i];
            try {
                switch (option.kind) {
                    case StepOption::Kind::Send:
                        steps.push_back(SequenceStep::Send(option.text, "--send " + option.text));
                        break;
                    case StepOption::Kind::SendFile:
                        steps.push_back(SequenceStep::SendBytes(readWholeFile(option.text),
                                                                "--send-file " + option.text));
                        break;
                    case StepOption::Kind::Wait:
                        steps.push_back(SequenceStep::Wait(
                            option.time, "--wait " + std::to_string(option.time.count())));
                        break;
                    case StepOption::Kind::Expect:
                        steps.push_back(SequenceStep::Expect(
                            m_options.regex ? TextPattern::Regex(option.text)
                                            : TextPattern::Literal(option.text),
                            option.time, "--expect " + option.text));
                        break;
                }
            } catch (const std::exception& error) {
                throw std::runtime_error("step " + std::to_string(i + 1) + ": " + error.what());
            }
        }
        return SequenceRun(std::move(steps));
    }

    void applyOverrides() {
        m_port.BeginUpdate();
        if (m_options.port) {
            m_port.SetPort(*m_options.port);
        }
        if (m_options.baudRate) {
            if (*m_options.baudRate == brCustom) {
                m_port.SetCustomBaudRate(*m_options.customBaudRate);
            }
            m_port.SetBaudRate(*m_options.baudRate);
        }
        if (m_options.dataBits) {
            m_port.SetDataBits(*m_options.dataBits);
        }
        if (m_options.parity) {
            m_port.SetParityBits(*m_options.parity);
        }
        if (m_options.stopBits) {
            m_port.SetStopBits(*m_options.stopBits);
        }
        if (m_options.flowControl) {
            m_port.SetFlowControl(*m_options.flowControl);
        }
        m_port.EndUpdate();
    }

    int loop() {
        while (true) {
            m_poster.RunPending();
            pollTimeline();
            if (m_exit) {
                return *m_exit;
            }
            if (m_ended) {
                // What is still queued is dropped at once; the close that follows waits only
                // for the write under way, which Stop cuts short.
                m_port.StopSending();
                return m_run->Current() == SequenceRun::State::Done || !m_hasSteps ? kExitDone
                                                                                   : interrupted();
            }
            if (const int status = advance(); status >= 0) {
                // Input already handed over goes out before the end, as a write of it would
                // have; no more is read.
                if (status != kExitDone || m_inputQueued == 0) {
                    return status;
                }
                m_inputOpen = false;
            }
            std::optional<std::chrono::milliseconds> timeout;
            if (const auto deadline = m_run->Deadline(); deadline && !sendHeldBack()) {
                timeout = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            }
            if (m_timeline) {
                timeout =
                    std::min(timeout.value_or(m_timeline->Interval()), m_timeline->Interval());
            }
            if (m_serverRetryAt) {
                const auto untilRetry = std::max(
                    std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*m_serverRetryAt - Clock::now()));
                timeout = std::min(timeout.value_or(untilRetry), untilRetry);
            }
            const bool readInput = m_inputOpen && m_inputQueued < kInputAhead;
            const MainLoop::Woken woken =
                m_loop.Wait(timeout, readInput, m_watch ? m_watch->WaitHandle() : -1);
            if (woken.endSignal) {
                m_ended = true;
            }
            if (woken.input) {
                sendInput();
            }
            if (woken.watch) {
                checkReturn();
            }
            if (m_serverRetryAt && Clock::now() >= *m_serverRetryAt) {
                retryServer();
            }
        }
    }

    // A send waits while the port is closed and the device is waited for, and while its bytes
    // are on their way; a wait for a pattern goes on and may time out meanwhile.
    bool sendHeldBack() const {
        return (m_watch != nullptr || m_serverRetryAt) && m_run->StepIndex() < m_run->StepCount() &&
               m_run->Step(m_run->StepIndex()).kind == SequenceStep::Kind::Send;
    }

    // -1 while the steps go on.
    int advance() {
        if (!m_hasSteps || sendHeldBack()) {
            return -1;
        }
        try {
            const auto state = m_run->Advance(
                Clock::now(), SequenceRun::QueueingSender([this](const SequenceStep& step,
                                                                 const std::string& bytes,
                                                                 SequenceRun::SendEnded ended) {
                    sendStep(step, bytes, std::move(ended));
                }));
            if (state == SequenceRun::State::Done) {
                return kExitDone;
            }
            if (state == SequenceRun::State::NotSent) {
                // The send's end call has said why, as a failed write or a port gone.
                return m_exit.value_or(kExitPortError);
            }
            if (state == SequenceRun::State::TimedOut) {
                const SequenceStep& step = m_run->Step(m_run->StepIndex());
                const std::string_view text = m_run->UnmatchedText();
                const std::string_view tail =
                    text.substr(text.size() - std::min(text.size(), kShownTail));
                message("step " + std::to_string(m_run->StepIndex() + 1) + " (" + step.written +
                        ") timed out after " + std::to_string(step.time.count()) +
                        " ms; last text received: \"" + ShowBytes(tail) + "\"");
                return kExitTimedOut;
            }
        } catch (const ESequence& error) {
            message(error.what());
            return kExitTimedOut;
        } catch (const std::exception& error) {
            return portError(error);
        }
        return -1;
    }

    int interrupted() {
        message("ended at step " + std::to_string(m_run->StepIndex() + 1) + " (" +
                m_run->Step(m_run->StepIndex()).written + ")");
        return kExitTimedOut;
    }

    // Called by the run for a send step: the bytes go to the send queue, and the run stays at
    // the step until `ended` tells it they have left the line.
    void sendStep(const SequenceStep& step, const std::string& bytes,
                  SequenceRun::SendEnded ended) {
        requireOpen();
        m_progressLabel = bytes.size() > kSendPiece && IsTerminal(StdStream::Error)
                              ? std::optional<std::string>(step.written)
                              : std::nullopt;
        m_progressShown = false;
        m_port.Send(bytes, pieceStarts(bytes.size()),
                    [this, ended = std::move(ended)](const SendResult& result) {
                        stepSendEnded(result);
                        ended(result, Clock::now());
                    });
    }

    void stepSendEnded(const SendResult& result) {
        if (m_progressShown) {
            WriteAll(StdStream::Error, "\n");
            m_progressShown = false;
        }
        m_progressLabel.reset();
        switch (result.end) {
            case SendResult::End::Sent:
                break;
            case SendResult::End::Stopped:
                break;  // only an end signal stops, and the run ends with it
            case SendResult::End::Failed:
                sendFailed(result);
                break;
            case SendResult::End::Closed:
            case SendResult::End::Dropped:
                // The device went away (a message said so); nothing more goes to it.
                if (!m_exit) {
                    m_exit = portError(EComPort(2, 5));
                }
                break;
        }
    }

    void showProgress(const SendProgress& progress) {
        if (!m_progressLabel || progress.total == 0) {
            return;
        }
        WriteAll(StdStream::Error, "\r" + *m_progressLabel + ": " + std::to_string(progress.sent) +
                                       " of " + std::to_string(progress.total) + " bytes sent (" +
                                       std::to_string(progress.sent * 100 / progress.total) + "%)");
        m_progressShown = true;
    }

    void sendFailed(const SendResult& result) {
        if (!m_exit) {
            message(WithFullStop(firstLine(result.error)));
            m_exit = kExitPortError;
        }
    }

    void requireOpen() {
        if (!m_port.Connected()) {
            // The device went away (a message said so); nothing is sent to a closed port.
            throw EComPort(2, 5);
        }
    }

    void sendInput() {
        const std::optional<std::string> input = m_loop.ReadInput();
        std::string bytes;
        if (input) {
            bytes = m_lineEnding.Convert(*input);
        } else {
            m_inputOpen = false;
            bytes = m_lineEnding.Finish();
        }
        if (bytes.empty()) {
            return;
        }
        if (!m_port.Connected()) {
            message("not sent, the port is closed: \"" + ShowBytes(bytes) + "\"");
            return;
        }
        const std::size_t size = bytes.size();
        try {
            m_port.Send(std::move(bytes), pieceStarts(size), [this](const SendResult& result) {
                m_inputQueued -= static_cast<std::size_t>(result.size);
                if (result.end == SendResult::End::Failed) {
                    sendFailed(result);
                }
            });
            m_inputQueued += size;
        } catch (const std::exception& error) {
            m_exit = portError(error);
        }
        pollTimeline();
    }

    void received(int count) {
        if (m_timeline) {
            m_timeline->AwaitWritesBegun();
        }
        pollTimeline();  // what was sent before these bytes came goes first
        const auto arrived = m_port.ArrivalTime();
        const std::string raw = m_port.Read(std::min(count, kReceiveSlice));
        m_decoded.clear();
        AppendDecodedSignalText(raw, m_decoded);
        const OutputFormatter::Formatted shown = m_formatter.Format(raw, m_decoded, arrived);
        if (!shown.terminal.empty()) {
            m_outputAtLineStart = shown.terminal.back() == '\n';
        }
        if (m_stdoutOpen && !WriteAll(StdStream::Output, shown.terminal)) {
            // A reader that went away (`| head`) ends a run without steps; steps go on.
            m_stdoutOpen = false;
            m_ended = m_ended || !m_hasSteps;
        }
        if (m_capture) {
            m_capture->Append(m_options.mode == OutputMode::Raw ? std::string_view(raw)
                                                                : shown.plain);
        }
        if (m_hasSteps) {
            m_run->Received(m_decoded);
        }
    }

    void handOverError(const std::exception& error) {
        const auto* gone = dynamic_cast<const EDeviceGone*>(&error);
        if (gone == nullptr) {
            message(WithFullStop(firstLine(error.what())));
            if (!m_port.Connected()) {
                m_exit = kExitPortError;
            }
            return;
        }
        if (!m_options.reopen) {
            message(WithFullStop(firstLine(error.what())));
            m_exit = kExitPortError;
            return;
        }
        if (LooksLikeNetworkPortName(gone->Port())) {
            // A server has no device node to watch: it is asked again, less often each time.
            m_serverRetryDelay = kFirstServerRetry;
            m_serverRetryAt = Clock::now() + m_serverRetryDelay;
            message(std::string(error.what()) +
                    " It will be opened again when the server takes the connection.");
            return;
        }
        try {
            m_watch = std::make_unique<PortReturnWatch>(DevicePathForPort(gone->Port()), m_opened);
        } catch (const std::exception& watchError) {
            message(std::string(error.what()) +
                    " It cannot be opened again by itself: " + watchError.what());
            m_exit = kExitPortError;
            return;
        }
        message(std::string(error.what()) + " It will be opened again when the device comes back.");
        checkReturn();  // it may be back already, and then nothing would wake the watch
    }

    void checkReturn() {
        if (!m_watch) {
            return;
        }
        try {
            if (!m_watch->Check()) {
                return;
            }
            m_watch.reset();
            m_port.Open();
            m_opened = IdentifyDevice(DevicePathForPort(m_port.Settings().Port));
            message("The device on " + m_port.Settings().Port +
                    " is back; the port is open again.");
        } catch (const std::exception& error) {
            m_watch.reset();
            m_exit = portError(error);
        }
    }

    void retryServer() {
        try {
            m_port.Open();
        } catch (const EComPort&) {
            m_serverRetryDelay = std::min(m_serverRetryDelay * 2, kLongestServerRetry);
            m_serverRetryAt = Clock::now() + m_serverRetryDelay;
            return;
        } catch (const std::exception& error) {
            m_serverRetryAt.reset();
            m_exit = portError(error);
            return;
        }
        m_serverRetryAt.reset();
        message("The server of " + m_port.Settings().Port + " is back; the port is open again.");
    }

    void captureFailed(const ECaptureFile& error) {
        message(std::string("the capture stopped: ") + error.what());
    }

    int finish(int status) {
        // A shell's prompt would follow the device's last text on its line.
        if (m_hasSteps && m_stdoutOpen && !m_outputAtLineStart && IsTerminal(StdStream::Output)) {
            WriteAll(StdStream::Output, "\n");
        }
        if (m_capture) {
            try {
                m_capture->Close();
            } catch (const ECaptureFile& error) {
                captureFailed(error);
                status = std::max(status, kExitPortError);
            }
        }
        m_watch.reset();
        try {
            m_port.Close();
        } catch (const std::exception&) {
            // The run's outcome is known; a failed close changes nothing for it.
        }
        if (m_timeline) {
            try {
                m_timeline->Finish();
            } catch (const std::exception& error) {
                message(m_program + ": " + error.what());
                status = std::max(status, kExitPortError);
            }
        }
        return status;
    }

    int portError(const std::exception& error) {
        std::string text = WithFullStop(firstLine(error.what()));
        // As in the window's box, a port that would not open gets a second line that says what
        // to do; the first stays as the error has always read.
        const auto* port = dynamic_cast<const EComPort*>(&error);
        if (port != nullptr && port->SystemError() && !port->Port().empty()) {
            if (!port->Advice().empty()) {
                text += "\n" + port->Advice();
            } else {
                const int system = *port->SystemError();
                std::optional<PortHolder> holder;
                if (ClassifyOpenFailure(system) == OpenFailure::InUse) {
                    holder = FindPortHolder(DevicePathForPort(port->Port()));
                }
                text += "\n" + PortErrorAdvice(port->Port(), system, holder, kChoosePortHere);
            }
        }
        message(text);
        return kExitPortError;
    }

    int fail(const std::string& text) {
        message(m_program + ": " + text);
        return kExitPortError;
    }

    void message(const std::string& text) { WriteAll(StdStream::Error, text + "\n"); }

    const TermOptions& m_options;
    std::string m_program;
    MainLoop m_loop;  // first: it routes the end signals before any thread starts
    LoopPoster m_poster;
    TComPort m_port;
    OutputFormatter m_formatter;
    LineEndingConverter m_lineEnding;
    std::unique_ptr<CaptureWriter> m_capture;
    std::unique_ptr<TermTimeline> m_timeline;  // after the connection it taps
    std::unique_ptr<PortReturnWatch> m_watch;
    std::optional<Clock::time_point> m_serverRetryAt;  // a port at a server is asked again then
    std::chrono::milliseconds m_serverRetryDelay{};
    std::optional<DeviceIdentity> m_opened;
    SequenceRun* m_run = nullptr;
    bool m_hasSteps = false;
    bool m_inputOpen = true;
    std::size_t m_inputQueued = 0;  // bytes of standard input in the send queue
    std::optional<std::string> m_progressLabel;
    bool m_progressShown = false;
    bool m_stdoutOpen = true;
    bool m_outputAtLineStart = true;
    bool m_ended = false;
    std::optional<int> m_exit;
    std::string m_decoded;
};

}  // namespace

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message.push_back('.');
    }
    return message;
}

std::string PortListText(const std::vector<std::string>& ports, const PortCatalog& catalog) {
    std::vector<std::string> names = ports;
    for (std::string& link : catalog.Links()) {
        names.push_back(std::move(link));
    }
    std::size_t width = 0;
    for (const std::string& name : names) {
        width = std::max(width, name.size());
    }
    std::string text;
    for (const std::string& name : names) {
        const std::string adapter = catalog.Adapter(name);
        text += name;
        if (!adapter.empty()) {
            text += std::string(width - name.size() + 2, ' ') + adapter;
        }
        text += '\n';
    }
    return text;
}

int ListPorts(const std::string& program) {
    try {
        const std::string text = PortListText(SystemPortLister()(), PortCatalog{});
        if (text.empty()) {
            WriteAll(StdStream::Error, program + ": no serial ports found\n");
        }
        WriteAll(StdStream::Output, text);
        return kExitDone;
    } catch (const std::exception& error) {
        WriteAll(StdStream::Error, WithFullStop(firstLine(error.what())) + "\n");
        return kExitPortError;
    }
}

int RunTerm(const TermOptions& options, const std::string& program) {
    TermSession session(options, program);
    return session.Run();
}

}  // namespace vexto::term
