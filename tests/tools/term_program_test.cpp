// vexto-term itself against the simulated device, each on its own pseudo-terminal, as a shell
// script or a test rig runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "signal/signal_codes.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

// Runs the simulated device and the terminal program as real processes and checks exit status,
// both output streams and the files left behind. Child owns one process and its pipes, and gathers
// each stream in a string that only grows, so byte counts passed to its readers are totals since
// the start. The fixture's startDevice has to come before a run that uses m_port, since it learns
// that path from the device's first line of output. Tests then steer a run by options, standard
// input or signals, wait for exitStatus and compare the rest.
extern char** environ;

namespace vexto::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A program run as a child with its standard streams on pipes (stdout on `output` when one is
// given), in an environment of the test's choosing.
class Child {
public:
    Child(const char* program, const std::vector<std::string>& args,
          const std::vector<std::string>& environment = {}, int output = -1) {
        int in[2];
        int out[2];
        int err[2];
        // Close-on-exec keeps the parent's pipe ends out of this child and later ones. A second
        // child holding a copy of a write end would keep the reader from seeing the end of the
        // stream. The copies made by dup2 on 0, 1 and 2 do not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // With `output` given, nothing writes to the stdout pipe, so output() finds its end at
        // once and stays empty; the caller reads the other side of `output` itself.
        posix_spawn_file_actions_adddup2(&actions, output >= 0 ? output : out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of `all`, so that vector must not change until the
        // program has been started; the same holds for `envp` and `env` below.
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The test's own variables replace those of the same name.
        std::vector<std::string> env(environment.begin(), environment.end());
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // Names are compared with their '=' included: "NO_COLOR=1" and "NO_COLOR=" both give
            // "NO_COLOR=" and match, while a longer name with the same beginning does not.
            const auto sameName = [&](const std::string& mine) {
                return entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
            };
            if (std::none_of(environment.begin(), environment.end(), sameName)) {
                env.emplace_back(entry);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawn returns the error number itself rather than setting errno, and it takes
        // `program` as a path without searching PATH.
        const int rc = ::posix_spawn(&m_pid, program, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends were closed just above. Were the parent to keep out[1] or err[1],
        // reading to the end of a stream would wait for the quiet time instead of ending with the
        // program.
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error(std::string("cannot start ") + program);
        }
    }
    ~Child() {
        // exitStatus sets m_pid to -1 once it has collected the child, so this kills only one that
        // still runs, after a failed assertion for instance. Waiting afterwards leaves no zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        closeInput();
        ::close(m_out);
        ::close(m_err);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // Call this only before exitStatus has collected the child: after that m_pid is -1, and kill
    // with -1 addresses every process the user may signal.
    void signal(int number) { ::kill(m_pid, number); }

    // ASSERT_EQ needs a function returning void, and its failure leaves only this function, not
    // the test. The bytes go out in a single write, so keep them small enough for the pipe to take
    // at once.
    void writeInput(const std::string& bytes) {
        ASSERT_EQ(::write(m_in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The child sees the end of its input. Setting m_in to -1 lets the destructor call this again
    // without closing a descriptor number that may have been reused.
    void closeInput() {
        if (m_in >= 0) {
            ::close(m_in);
        }
        m_in = -1;
    }

    // Reads stdout until `n` bytes in all came, or the stream ends, or nothing comes for
    // `quiet`; returns everything read so far.
    const std::string& readOutput(std::size_t n, std::chrono::milliseconds quiet = 20s) {
        // `n` counts from the program's start: after "up" has been read, readOutput(4) waits for
        // two more bytes. More than `n` may be returned, and the returned reference shows bytes
        // read later too.
        readUntil(
            m_out, m_output, [&] { return m_output.size() >= n; }, quiet);
        return m_output;
    }
    // Reads stderr until it holds `text` (or ends, or is quiet for `quiet`).
    const std::string& readErrorUntil(const std::string& text,
                                      std::chrono::milliseconds quiet = 20s) {
        // The search covers all of stderr so far, so text that had already come satisfies it
        // without waiting.
        readUntil(
            m_err, m_error, [&] { return m_error.find(text) != std::string::npos; }, quiet);
        return m_error;
    }
    // After the end: the rest of both streams.
    const std::string& output() {
        // The condition never holds, so this ends at the stream's end or after 20 quiet seconds;
        // called on a program still running, it waits that long.
        readUntil(
            m_out, m_output, [] { return false; }, 20s);
        return m_output;
    }
    const std::string& errors() {
        readUntil(
            m_err, m_error, [] { return false; }, 20s);
        return m_error;
    }

    // The exit status, or -1 when the program has not ended within the deadline.
    int exitStatus(std::chrono::milliseconds deadline = 20s) {
        // Stdout is not read while waiting here. A program with more to write than the pipe holds
        // cannot end, so a test with large output calls readOutput first.
        const auto end = Clock::now() + deadline;
        int status = 0;
        while (Clock::now() < end) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal is reported as shells do it, so SIGKILL (9) gives 137 and
                // cannot be taken for an ordinary small status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Its end closes its streams: wait on them rather than a clock.
            pollfd p{m_err, POLLIN, 0};
            // Taking stderr here keeps a talkative program from blocking on it, and the text is
            // kept for errors(). The 20 ms limit brings the loop back to waitpid even when the
            // stream stays silent.
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(m_err, buffer, sizeof buffer);
                if (n > 0) {
                    m_error.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        // m_pid is left as it is, so the destructor still kills the program.
        return -1;
    }

    // The first line of stdout (the simulator prints its terminal's path there).
    std::string line() {
        // Each call goes on where the last one ended: with "a\nb\n" the first returns "a" and sets
        // m_lineRead to 2, the second returns "b". Without a whole line within the quiet time the
        // result is empty and m_lineRead stays, so a later call can still get that line.
        const std::size_t from = m_lineRead;
        readUntil(
            m_out, m_output, [&] { return m_output.find('\n', from) != std::string::npos; }, 10s);
        const std::size_t end = m_output.find('\n', from);
        if (end == std::string::npos) {
            return {};
        }
        m_lineRead = end + 1;
        return m_output.substr(from, end - from);
    }

private:
    // The condition is tested before each read, so nothing is read when enough is there already.
    // `quiet` limits the gap between two pieces, not the whole time. The return does not tell
    // whether the condition was met or the stream ended, so callers check what was gathered.
    template <typename Done>
    void readUntil(int fd, std::string& into, Done done, std::chrono::milliseconds quiet) {
        std::vector<char> buffer(1 << 16);
        while (!done()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
                return;
            }
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                return;
            }
            into.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    // Above 0 only while there is a child to signal and collect.
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    // Nothing is taken out of m_output: line() marks its place with m_lineRead instead, and
    // readOutput counts the whole string.
    std::string m_output;
    std::string m_error;
    std::size_t m_lineRead = 0;
};

// The simulated device, and vexto-term runs against it with a settings folder of their own.
class TermProgramTest : public ::testing::Test {
protected:
    // Waits until the device has printed its path, so its terminal exists before a run opens it.
    // m_port is that of the device started last. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::unique_ptr<Child> startDevice(const std::vector<std::string>& args = {}) {
        auto device = std::make_unique<Child>(VEXTO_SIM_PROGRAM, args);
        m_port = device->line();
        EXPECT_TRUE(m_port.starts_with("/dev/pts/")) << m_port;
        return device;
    }
    std::unique_ptr<Child> term(std::vector<std::string> args, int output = -1) {
        return std::make_unique<Child>(VEXTO_TERM_PROGRAM, args, environment(), output);
    }
    // Pointing the configuration folder at the test's own directory keeps the settings of whoever
    // runs the tests out of the results.
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + m_dir.path().string(), "NO_COLOR="};
    }

    TempDir m_dir;
    std::string m_port;
};

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on every
// machine and a failure can be repeated. One draw is spent on each byte, of which the low 8 bits
// are used.
std::string seededBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

TEST_F(TermProgramTest, SendsPresetsAndMeetsTheAnswersTagsThenEndsWithZero) {
    const auto device = startDevice();
    // The star in <pc_ack:*> takes the number that <AVR_REC:*> just met: the device answers
    // <pc_rec:5> with 5, so 0xA5 is sent and <AVR_ACK5> comes back.
    const auto run = term({m_port, "--send", "pc_rec:3", "--expect", "<AVR_REC:3>", "--send",
                           "<pc_rec:5>", "--expect", "<AVR_REC:*>", "--send", "<pc_ack:*>",
                           "--expect", "<AVR_ACK5>", "--timeout", "10"});
    EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    // The device answered 0xC3 with 0x43, 0xC5 with 0x45 and 0xA5 with 0x25.
    EXPECT_EQ(run->output(), "<AVR_REC:3><AVR_REC:5><AVR_ACK5>");
    EXPECT_EQ(run->errors(), "");
}

// Both directions: the sent bytes in the output in the notation of --send, each piece marked
// with --times, and the timeline's CSV with the device's answer time.
TEST_F(TermProgramTest, ShowSentAndTimelineWriteBothDirections) {
    const auto device = startDevice();
    const std::string csvFile = (m_dir / "timeline.csv").string();
    const auto run = term({m_port, "--show-sent", "--timeline", csvFile, "--send", "pc_rec:3",
                           "--expect", "<AVR_REC:3>", "--send", "xyz\\r", "--expect", "xyz"});
    EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    // What was sent appears as it was typed, with a backslash and an r, while the received echo
    // holds the carriage return itself.
    EXPECT_EQ(run->output(), "<pc_rec:3><AVR_REC:3>xyz\\rxyz\r");

    std::ifstream in(csvFile, std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < csv.size();) {
        // Records end with CR LF; the echo's CR sits inside its quoted field.
        std::size_t end = csv.find("\r\n", at);
        // An odd number of quotes since the record's start means that this CR LF lies inside a
        // quoted field, so the search goes on. A doubled quote within a field adds two and leaves
        // the count's parity alone.
        while (end != std::string::npos && std::count(csv.begin() + static_cast<long>(at),
                                                      csv.begin() + static_cast<long>(end), '"') %
                                                   2 !=
                                               0) {
            end = csv.find("\r\n", end + 1);
        }
        ASSERT_NE(end, std::string::npos) << csv;
        lines.push_back(csv.substr(at, end - at));
        at = end + 2;
    }
    // The header, then sent and received for each of the two exchanges.
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[0], "time,delta_ms,direction,hex,text,answer_ms");
    // The two commas before "sent" are an empty delta_ms, as nothing came before the first record;
    // the comma at the end is an empty answer_ms.
    EXPECT_TRUE(lines[1].ends_with(",,sent,C3,<pc_rec:3>,")) << lines[1];
    EXPECT_NE(lines[2].find(",received,43,<AVR_REC:3>,"), std::string::npos) << lines[2];
    EXPECT_FALSE(lines[2].ends_with(",")) << "no answer time: " << lines[2];
    EXPECT_TRUE(lines[3].ends_with(",sent,78 79 7A 0D,xyz\\r,")) << lines[3];
    EXPECT_TRUE(lines[4].ends_with(",received,78 79 7A 0D,\"xyz\r\",")) << lines[4];

    const auto timed = term({m_port, "--show-sent", "--times", "--send", "pc_rec:3", "--expect",
                             "<AVR_REC:3>", "--send", "xyz\\n", "--expect", "xyz\\n"});
    EXPECT_EQ(timed->exitStatus(), 0) << timed->errors();
    const std::string shown = timed->output();
    std::vector<std::string> shownLines;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t end = shown.find('\n', at);
        shownLines.push_back(shown.substr(at, end - at));
        // After a final line end `at` equals the size and the loop stops, so the line end of the
        // last echo adds no empty fifth line.
        at = end == std::string::npos ? shown.size() : end + 1;
    }
    ASSERT_EQ(shownLines.size(), 4u) << shown;
    // "HH:MM:SS.mmm" and the piece's mark.
    EXPECT_EQ(shownLines[0].substr(12), " >> <pc_rec:3>");
    EXPECT_EQ(shownLines[1].substr(12), " << <AVR_REC:3>");
    EXPECT_EQ(shownLines[2].substr(12), " >> xyz\\n");
    EXPECT_EQ(shownLines[3].substr(12), " << xyz");
}

TEST_F(TermProgramTest, ATimeoutEndsWithOneNamingTheStepAndTheLastTextReceived) {
    const auto device = startDevice();
    // The bytes sent are 0x68, 0x69 and 0xC2. The device echoes the first two, which are shown as
    // <AVR_SEND8> and <AVR_SEND9>, and answers 0xC2 with 0x42, shown as <AVR_REC:2>. None of these
    // meets <END*>, so the 0.3 s run out.
    const auto run =
        term({"--port", m_port, "--send", "hi\\xC2", "--expect", "<END*>", "--timeout", "0.3"});
    EXPECT_EQ(run->exitStatus(), 1);
    EXPECT_EQ(run->errors(),
              "step 2 (--expect <END*>) timed out after 300 ms; last text "
              "received: \"<AVR_SEND8><AVR_SEND9><AVR_REC:2>\"\n");
}

TEST_F(TermProgramTest, PortAndCommandLineErrorsAreShownAsTheWindowShowsThem) {
    const std::string missing = (m_dir / "no-such-device").string();
    // The later cases name a port that does not exist and still expect the complaint about the
    // step or option, so the command line has to be checked before the port is opened.
    const struct {
        std::vector<std::string> args;
        std::string error;  // the whole line, or its start after "vexto-term: "
        bool whole;
    } cases[] = {
        // The first line as the window's box has it; the second in this program's terms.
        {{missing, "--send", "x"},
         "Unable to open com port (win error code: 2)\n" + missing +
             ": no such device. Give the port as an argument or with --port; vexto-term --list "
             "shows the ports.\n",
         true},
        // Not the connection's start port, which nobody chose here.
        {{"--send", "x"},
         "vexto-term: no port was given. Give the port as an argument or with --port; "
         "vexto-term --list shows the ports.\n",
         true},
        {{"--port", missing, "--expect", "<AVR_END*>"},
         "step 1: <AVR_END*> is no tag: the device's tags are <AVR_EACK\xE2\x80\xA6> "
         "<AVR_ACK\xE2\x80\xA6> <AVR_EPAR\xE2\x80\xA6> <AVR_REC:\xE2\x80\xA6> "
         "<AVR_SEND\xE2\x80\xA6> <END\xE2\x80\xA6> at character 1",
         false},
        {{"--port", missing, "--regex", "--expect", "(v"},
         "step 1: not a regular expression: missing ): (v",
         false},
        {{"--port", missing, "--bogus"}, "unknown option '--bogus'", false},
        {{"--port", missing, "--baud", "fast"}, "bad rate 'fast'", false},
        {{"--port", missing, "--send", "ab\\q"}, "step 1: unknown escape \\q", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto run = term(c.args);
        EXPECT_EQ(run->exitStatus(), 2);
        const std::string errors = run->errors();
        if (c.whole) {
            EXPECT_EQ(errors, c.error);
        } else {
            EXPECT_TRUE(errors.starts_with("vexto-term: " + c.error)) << errors;
            // Exactly one line end: no usage text may follow the message.
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        }
        EXPECT_EQ(run->output(), "");
    }
}

TEST_F(TermProgramTest, APortInUseIsRefusedWithTheWindowsText) {
    const auto device = startDevice();
    const auto first = term({m_port, "--raw"});
    // The first has the port once it shows what the device echoes.
    first->writeInput("x");
    ASSERT_EQ(first->readOutput(1), "x");
    const auto second = term({m_port, "--send", "y"});
    // Status 2 means that the port could not be had; a step that timed out gives 1.
    EXPECT_EQ(second->exitStatus(), 2);
    // The second line names the program that has the port, as the window's box does.
    EXPECT_TRUE(second->errors().starts_with("Unable to open com port (win error code: "))
        << second->errors();
    EXPECT_NE(second->errors().find("\n" + m_port + ": in use by vexto-term (process "),
              std::string::npos)
        << second->errors();
    EXPECT_EQ(std::count(second->errors().begin(), second->errors().end(), '\n'), 2);
    // The first run has no steps left to finish, so being stopped counts as a normal end.
    first->signal(SIGTERM);
    EXPECT_EQ(first->exitStatus(), 0);
    EXPECT_EQ(first->output(), "x") << "nothing of the second reached the device";
}

TEST_F(TermProgramTest, UsesTheWindowsSettingsFileForPortAndLine) {
    const auto device = startDevice();
    WriteFileBytes(m_dir / "VextoCom.ini",
                   "[ComPort]\r\nPort=" + m_port + "\r\nBaudRate=115200\r\nParity=Even\r\n");
    // No port is given, so <END7> can come back only if the path was taken from the settings file.
    const auto run = term({"--send", "pc_end:7", "--expect", "<END7>"});
    EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    EXPECT_EQ(run->output(), "<END7>");
    EXPECT_EQ(ReadFileBytes(m_dir / "VextoCom.ini"),
              "[ComPort]\r\nPort=" + m_port + "\r\nBaudRate=115200\r\nParity=Even\r\n")
        << "the window's file is only read";
}

TEST_F(TermProgramTest, SendsAFileWholeBeforeTheNextStep) {
    const auto device = startDevice();
    // Bytes that are no signals, so the device's echo decodes to the file itself.
    std::string content;
    while (content.size() < 300'000) {
        // The bytes run from 'P' (0x50) to '_' (0x5F) and start over. None of them is '~' or '}',
        // so the text awaited after the file can be met only by its last three bytes.
        content.push_back(static_cast<char>('P' + content.size() % 16));
    }
    content += "~~}";
    WriteFileBytes(m_dir / "send.bin", content);
    const auto run = term({m_port, "--send-file", (m_dir / "send.bin").string(), "--expect", "~~}",
                           "--send", "pc_end:1", "--expect", "<END1>"});
    // Read while it runs: a full pipe would hold it up.
    EXPECT_TRUE(run->readOutput(content.size() + 6) == content + "<END1>");
    EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    EXPECT_EQ(run->errors(), "") << "no progress where stderr is no terminal";
}

TEST_F(TermProgramTest, TenMegabytesDecodeAsTheWindowDecodesThemAndRawIsTheStream) {
    const std::string stream = seededBytes(10u << 20, 7);
    WriteFileBytes(m_dir / "stream.bin", stream);
    {
        const auto device = startDevice({"--file", (m_dir / "stream.bin").string()});
        const std::string decoded = DecodeSignalText(stream);
        const auto run = term({m_port});
        // `shown` refers to the child's own buffer. It has to be read before exitStatus, as 10 MiB
        // are far more than a pipe holds.
        const std::string& shown = run->readOutput(decoded.size());
        ASSERT_EQ(shown.size(), decoded.size());
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(shown == decoded) << "the decoded output differs from the window's decoding";
        run->signal(SIGTERM);
        EXPECT_EQ(run->exitStatus(), 0) << run->errors();
        EXPECT_EQ(run->output().size(), decoded.size());
    }
    {
        // A new device plays the file from its first byte again, and m_port now names its
        // terminal.
        const auto device = startDevice({"--file", (m_dir / "stream.bin").string()});
        const auto run = term({m_port, "--raw"});
        const std::string& shown = run->readOutput(stream.size());
        ASSERT_EQ(shown.size(), stream.size());
        EXPECT_TRUE(shown == stream) << "the raw output differs from the stream";
        run->signal(SIGINT);
        EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    }
}

TEST_F(TermProgramTest, SendsStandardInputWithEachLineEnding) {
    const auto device = startDevice();
    // The input holds an LF, a CR LF and a lone CR. The first two count as line ends and are
    // replaced; the lone CR passes unchanged in each case.
    const std::string input = "ab\ncd\r\nef\rgh";
    const struct {
        std::string eol;
        std::string sent;
    } cases[] = {
        {"none", "abcdef\rgh"},
        {"cr", "ab\rcd\ref\rgh"},
        {"lf", "ab\ncd\nef\rgh"},
        {"crlf", "ab\r\ncd\r\nef\rgh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eol);
        const auto run = term({m_port, "--raw", "--eol", c.eol});
        run->writeInput(input);
        // The end of standard input does not end the run, which goes on showing what arrives;
        // hence the SIGTERM below.
        run->closeInput();
        // The device echoes every byte that is no signal.
        EXPECT_EQ(run->readOutput(c.sent.size()), c.sent);
        run->signal(SIGTERM);
        EXPECT_EQ(run->exitStatus(), 0) << run->errors();
        EXPECT_EQ(run->output(), c.sent) << "nothing more was sent";
    }
}

TEST_F(TermProgramTest, SigtermLeavesTheCaptureComplete) {
    const std::string stream = seededBytes(1u << 20, 11);
    WriteFileBytes(m_dir / "stream.bin", stream);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        const auto device = startDevice({"--file", (m_dir / "stream.bin").string()});
        const auto capture = m_dir / (raw ? "raw.log" : "decoded.log");
        // The text already in the file shows that a capture is added to its end rather than
        // replacing it.
        WriteFileBytes(capture, "before\n");
        // Decoded with arrival times, which the capture keeps as shown; raw, the bytes alone.
        std::vector<std::string> args{m_port, raw ? "--raw" : "--times", "--capture",
                                      capture.string()};
        const auto run = term(args);
        // Every byte of the stream has been shown when the last line (or byte) has come.
        const std::string& shown = run->readOutput(raw ? stream.size() : 1);
        if (!raw) {
            const std::string decoded = DecodeSignalText(stream);
            std::size_t lines = std::count(decoded.begin(), decoded.end(), '\n');
            // Each line starts with "HH:MM:SS.mmm ".
            run->readOutput(decoded.size() + 13 * (lines + 1));
        }
        run->signal(SIGTERM);
        EXPECT_EQ(run->exitStatus(), 0) << run->errors();
        const std::string all = run->output();
        ASSERT_FALSE(shown.empty());
        if (raw) {
            EXPECT_TRUE(all == stream);
            EXPECT_TRUE(ReadFileBytes(capture) == "before\n" + stream);
        } else {
            EXPECT_TRUE(ReadFileBytes(capture) == "before\n" + all)
                << "the capture holds exactly what stdout showed";
            EXPECT_EQ(all.size(), DecodeSignalText(stream).size() +
                                      13 * (std::count(all.begin(), all.end(), '\n') + 1));
        }
    }
}

TEST_F(TermProgramTest, AnUnpluggedDeviceEndsTheRunOrWithReopenIsOpenedAgain) {
    // The tests open the device through this link because its path stays the same when the device
    // comes back, while the terminal behind it may have another name.
    const auto link = m_dir / "device";
    WriteFileBytes(m_dir / "banner", "up");
    const auto device =
        startDevice({"--link", link.string(), "--file", (m_dir / "banner").string()});
    {
        const auto run = term({link.string()});
        EXPECT_EQ(run->readOutput(2), "up");
        device->signal(SIGUSR1);
        EXPECT_EQ(run->exitStatus(), 2);
        EXPECT_EQ(run->errors(),
                  "The device on " + link.string() + " was disconnected; the port is closed.\n");
        device->signal(SIGUSR2);
        // SIGUSR1 unplugs the device and SIGUSR2 plugs it in again, upon which it prints a path
        // anew. Waiting for that line makes sure that it is back before the next run opens the
        // link.
        EXPECT_TRUE(device->line().starts_with("/dev/pts/"));
    }
    {
        const auto run = term({link.string(), "--reopen"});
        EXPECT_EQ(run->readOutput(2), "up");
        device->signal(SIGUSR1);
        EXPECT_NE(run->readErrorUntil("come").find("It will be opened again when the device "
                                                   "comes back."),
                  std::string::npos);
        device->signal(SIGUSR2);
        // A device plugged in starts afresh with its banner.
        EXPECT_EQ(run->readOutput(4), "upup");
        EXPECT_NE(run->readErrorUntil("open again").find("is back"), std::string::npos);
        run->writeInput("\xC4");
        // 0xC4 is answered with 0x44, shown as the 11 characters of <AVR_REC:4>, after the 4 bytes
        // of the two banners.
        EXPECT_EQ(run->readOutput(4 + 11), "upup<AVR_REC:4>");
        run->signal(SIGTERM);
        EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    }
}

TEST_F(TermProgramTest, ARegularExpressionOverAHundredThousandByteLineEndsWithItsTimeout) {
    WriteFileBytes(m_dir / "line", std::string(100'000, 'x') + "\r\n");
    const auto device = startDevice({"--file", (m_dir / "line").string()});
    // There is no y in the line, so the pattern cannot match. A search that tries each start and
    // runs to the line's end would take about 100,000² / 2, or 5 billion, steps, and the 2 s limit
    // has to hold all the same.
    const auto run = term({m_port, "--raw", "--regex", "--expect", "x*y", "--timeout", "2"});
    // The whole line came before the wait ended.
    EXPECT_EQ(run->readOutput(100'002).size(), 100'002u);
    EXPECT_EQ(run->exitStatus(), 1) << run->errors();
    EXPECT_TRUE(run->errors().starts_with("step 1 (--expect x*y) timed out after 2000 ms; "))
        << run->errors();
}

// A device that takes nothing: the test holds the pty's master and never reads it, so a large
// send stays under way until it is stopped.
TEST_F(TermProgramTest, EachEndSignalStopsASendAndWritesTheCaptureOut) {
    WriteFileBytes(m_dir / "big.bin", std::string(1u << 20, 'P'));
    const auto capture = m_dir / "capture.log";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        PtyPair device;
        // A capture is appended to, so the "hello" of the signal before would otherwise still be
        // in the file.
        std::filesystem::remove(capture);
        const auto run = term({device.slavePath(), "--raw", "--capture", capture.string(),
                               "--send-file", (m_dir / "big.bin").string()});
        // Seeing these bytes in the output proves that the port is open and being read while the
        // send is blocked.
        ASSERT_TRUE(device.writeMaster("hello"));
        ASSERT_EQ(run->readOutput(5), "hello");
        // The send is under way once its first bytes reach the device.
        EXPECT_FALSE(device.readMaster(1).empty());
        run->signal(signal);
        // The same signals give 0 when no step is pending; here the send is cut short, so the
        // status is 1 and stderr names the step.
        EXPECT_EQ(run->exitStatus(), 1);
        EXPECT_EQ(run->errors(),
                  "ended at step 1 (--send-file " + (m_dir / "big.bin").string() + ")\n");
        EXPECT_EQ(ReadFileBytes(capture), "hello");
        const std::string reached = device.drainMaster();
        EXPECT_LT(reached.size(), std::size_t{1} << 20) << "the send was stopped";
    }
}

TEST_F(TermProgramTest, OnATerminalTheOutputEndsWithALineEndAfterTheSteps) {
    const auto device = startDevice();
    PtyPair terminal;  // its slave is the program's stdout, raw: a line end passes as it is
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process. The
    // parent's copy is closed after the start, leaving the slave to the program.
    const int stdoutTerminal = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(stdoutTerminal, 0);
    const auto run = term(
        {m_port, "--color=never", "--send", "pc_rec:3", "--expect", "<AVR_REC:3>"}, stdoutTerminal);
    ::close(stdoutTerminal);
    EXPECT_EQ(run->exitStatus(), 0) << run->errors();
    // 11 characters of the tag and the line end that the program adds on a terminal.
    EXPECT_EQ(terminal.readMaster(12), "<AVR_REC:3>\n");
    // Into a pipe the output stays as the device sent it.
    const auto piped = term({m_port, "--send", "pc_rec:3", "--expect", "<AVR_REC:3>"});
    EXPECT_EQ(piped->exitStatus(), 0) << piped->errors();
    EXPECT_EQ(piped->output(), "<AVR_REC:3>");
}

TEST_F(TermProgramTest, TellsItsVersionAndListsThePorts) {
    for (const char* option : {"-V", "--version"}) {
        const auto run = term({option});
        EXPECT_EQ(run->exitStatus(), 0);
        EXPECT_EQ(run->output(), std::string("vexto-term ") + VEXTO_VERSION + "\n");
    }
    const auto list = term({"--list"});
    // Only the status is checked, because the ports listed depend on the machine.
    EXPECT_EQ(list->exitStatus(), 0) << list->errors();
}

}  // namespace
}  // namespace vexto::test
