// The settings file as every platform reads and writes it.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/settings_file_fixture.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The byte comparison fixes the key order and the CRLF line ends of a new file. CustomBaudRate is
// absent because the start rate is a listed one.
TEST_F(SettingsFile, FirstStoreWritesTheSevenStartLines) {
    StoreSettings(m_port, file());
    EXPECT_EQ(ReadFileBytes(file()), startFile());
}

// Two folder levels are missing, so creating just the last one would not be enough.
TEST_F(SettingsFile, StoreCreatesTheMissingFolder) {
    const fs::path nested = m_dir / "config" / "deeper" / "VextoCom.ini";
    StoreSettings(m_port, nested);
    EXPECT_EQ(ReadFileBytes(nested), startFile());
}

// The section and its keys are found whatever their case. A key that is present is rewritten where
// it stands, a missing one is added to the section, and all other bytes stay, down to the missing
// line end after the last line.
TEST_F(SettingsFile, StoreKeepsEveryOtherLineAsItWas) {
    WriteFileBytes(file(),
                   "; written by hand\n"
                   "[Window]\n"
                   "Left=10\n"
                   "\n"
                   "[comport]\r\n"
                   "# the rate\r\n"
                   "baudrate = 19200\r\n"
                   "Extra=kept\r\n"
                   "\r\n"
                   "[Later]\n"
                   "Port=not ours");
    m_port.SetPort("ttyUSB0");
    m_port.SetBaudRate(br57600);
    m_port.SetParityBits(prEven);
    m_port.SetFlowControl(fcSoftware);
    StoreSettings(m_port, file());
    // The line baudrate = 19200 becomes BaudRate=57600 in its old place, with the spelling and
    // spacing of the store. The five missing keys follow Extra, ahead of the blank line that
    // closes the section, and the Port under Later is not mistaken for the connection's.
    EXPECT_EQ(ReadFileBytes(file()),
              "; written by hand\n"
              "[Window]\n"
              "Left=10\n"
              "\n"
              "[comport]\r\n"
              "# the rate\r\n"
              "BaudRate=57600\r\n"
              "Extra=kept\r\n"
              "Port=ttyUSB0\r\n"
              "StopBits=1\r\n"
              "DataBits=8\r\n"
              "Parity=Even\r\n"
              "FlowControl=Software\r\n"
              "\r\n"
              "[Later]\n"
              "Port=not ours");
}

TEST_F(SettingsFile, OtherSectionsAreReadAndWrittenBesideThePortSection) {
    WriteFileBytes(file(), "[view]\nArrivalTimes = 0\n; note\n[ComPort]\r\nPort=ttyUSB3\r\n");
    EXPECT_EQ(ReadSettingValue(file(), "View", "ArrivalTimes"), "0");
    // A missing key and a missing file both read as no value; neither is an error.
    EXPECT_EQ(ReadSettingValue(file(), "View", "Missing"), std::nullopt);
    EXPECT_EQ(ReadSettingValue(m_dir / "none.ini", "View", "ArrivalTimes"), std::nullopt);

    // The existing section is matched as view and its line keeps its bare LF. Capture does not
    // exist yet, so the next store adds it at the end of the file with CRLF line ends.
    StoreSettingValues(file(), "View", {{"ArrivalTimes", "1"}});
    StoreSettingValues(file(), "Capture", {{"File", "/tmp/a b.txt"}, {"Active", "1"}});
    EXPECT_EQ(ReadFileBytes(file()),
              "[view]\nArrivalTimes=1\n; note\n[ComPort]\r\nPort=ttyUSB3\r\n"
              "[Capture]\r\nFile=/tmp/a b.txt\r\nActive=1\r\n");
    // The port section written at close keeps what the window wrote meanwhile.
    StoreSettings(m_port, file());
    // StoreSettings has to work on the file as it is now. Writing back text read before the
    // Capture store would lose that section.
    EXPECT_EQ(ReadSettingValue(file(), "Capture", "File"), "/tmp/a b.txt");
    expectSerialError(
        [&] {
            // A line break inside a value would split it into two lines of the file, so the store
            // is refused with the same error 16 that StoreSettings gives.
            StoreSettingValues(file(), "View", {{"Bad", "a\nb"}});
        },
        16, "Failed to store settings");
}

TEST_F(SettingsFile, CustomBaudRateIsWrittenOnlyUnderCustomAndNeverRemoved) {
    m_port.SetBaudRate(brCustom);
    m_port.SetCustomBaudRate(250000);
    StoreSettings(m_port, file());
    EXPECT_EQ(ReadFileBytes(file()),
              "[ComPort]\r\nPort=" + startPort() +
                  "\r\nBaudRate=Custom\r\nCustomBaudRate=250000\r\n"
                  "StopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r\n");

    // Going back to a listed rate updates BaudRate alone. The CustomBaudRate line keeps 250000,
    // although the store no longer writes that key.
    m_port.SetBaudRate(br9600);
    StoreSettings(m_port, file());
    EXPECT_EQ(ReadFileBytes(file()),
              "[ComPort]\r\nPort=" + startPort() +
                  "\r\nBaudRate=9600\r\nCustomBaudRate=250000\r\n"
                  "StopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r\n");

    // A rate left in the file is not read while the rate is a listed one.
    m_port.SetCustomBaudRate(1234);
    LoadSettings(m_port, file());
    // The connection holds 1234 and the file 250000, so the check on the next line tells whether
    // the load wrongly took the leftover rate.
    EXPECT_EQ(m_port.Settings().BaudRate, br9600);
    EXPECT_EQ(m_port.Settings().CustomBaudRate, 1234);
}

// Each setting is moved away from its start value, so a key that failed to be stored or loaded
// would show up as a default in the second connection.
TEST_F(SettingsFile, LoadReadsWhatAStoreWrote) {
    // The name has quotes and an equals sign inside it and a # near its end. None of them may end
    // the value, and quotes that do not enclose the whole value are not stripped.
    m_port.SetPort("/dev/serial/by-id/usb-\"Odd\"=name#1");
    m_port.SetBaudRate(brCustom);
    // A negative rate makes no sense on a line, but store and load pass it through without a range
    // check; the port is closed, so nothing applies it.
    m_port.SetCustomBaudRate(-3);
    m_port.SetStopBits(sbOne5StopBits);
    m_port.SetDataBits(dbSeven);
    m_port.SetParityBits(prSpace);
    m_port.SetFlowControl(fcHardware);
    StoreSettings(m_port, file());

    TComPort other(m_poster);
    LoadSettings(other, file());
    const PortSettings& s = other.Settings();
    EXPECT_EQ(s.Port, "/dev/serial/by-id/usb-\"Odd\"=name#1");
    EXPECT_EQ(s.BaudRate, brCustom);
    EXPECT_EQ(s.CustomBaudRate, -3);
    EXPECT_EQ(s.StopBits, sbOne5StopBits);
    EXPECT_EQ(s.DataBits, dbSeven);
    EXPECT_EQ(s.Parity.Bits, prSpace);
    EXPECT_EQ(GetFlowControl(s.FlowControl), fcHardware);
}

// UTF-16LE bytes with the mark, as Notepad and PowerShell save them.
std::string utf16File(std::u16string_view text) {
    std::string bytes = "\xff\xfe";
    for (const char16_t unit : text) {
        // The low byte goes first: U+00DC becomes the bytes DC 00. Code units are written one by
        // one, so a surrogate pair would simply give four bytes.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// One file and the settings expected from it. The file member holds raw bytes, so a case can
// choose its own line ends and encoding, and what also serves as the test's name.
struct LoadCase {
    const char* what;
    std::string file;
    std::function<void(const PortSettings&)> check;

    // Names the case in test listings instead of dumping its bytes.
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }
};

// Each case gets a new closed connection from the fixture, so a setting that the file leaves out
// or spoils is compared with its start value.
class SettingsFileLoad : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsFileLoad, AppliesTheFile) {
    WriteFileBytes(file(), GetParam().file);
    LoadSettings(m_port, file());
    GetParam().check(m_port.Settings());
}

const LoadCase kLoadCases[] = {
    {"LfOnly",
     "[ComPort]\nPort=ttyACM0\nBaudRate=115200\nStopBits=2\nDataBits=5\nParity=Odd\n"
     "FlowControl=Software\n",
     [](const PortSettings& s) {
         EXPECT_EQ(s.Port, "ttyACM0");
         EXPECT_EQ(s.BaudRate, br115200);
         EXPECT_EQ(s.StopBits, sbTwoStopBits);
         EXPECT_EQ(s.DataBits, dbFive);
         EXPECT_EQ(s.Parity.Bits, prOdd);
         // Software flow control means XON/XOFF in both directions; one alone would not be enough.
         EXPECT_TRUE(s.FlowControl.XonXoffIn && s.FlowControl.XonXoffOut);
     }},
    {"LowerCase",
     "[comport]\r\nport=ttyusb1\r\nbaudrate=custom\r\ncustombaudrate=31250\r\nparity=mark\r\n"
     "flowcontrol=hardware\r\n",
     [](const PortSettings& s) {
         // Section, keys and the fixed words are matched whatever their case, but the port name is
         // free text and keeps its lower case.
         EXPECT_EQ(s.Port, "ttyusb1");
         EXPECT_EQ(s.BaudRate, brCustom);
         EXPECT_EQ(s.CustomBaudRate, 31250);
         EXPECT_EQ(s.Parity.Bits, prMark);
     }},
    {"Hardware", "[ComPort]\r\nFlowControl=Hardware\r\n",
     [](const PortSettings& s) {
         EXPECT_EQ(s.FlowControl.ControlRTS, rtsHandshake);
         EXPECT_TRUE(s.FlowControl.OutCTSFlow);
         EXPECT_FALSE(s.FlowControl.XonXoffIn || s.FlowControl.XonXoffOut);
     }},
    {"EmptyPortAndEmptyValues", "[ComPort]\r\nPort=\r\nBaudRate=\r\nDataBits=\r\nParity=\r\n",
     [](const PortSettings& s) {
         // An empty Port is taken as it is, since any text can be a name. The other keys allow
         // only certain words, so empty values give their defaults.
         EXPECT_EQ(s.Port, "");
         EXPECT_EQ(s.BaudRate, br9600);
         EXPECT_EQ(s.DataBits, dbEight);
         EXPECT_EQ(s.Parity.Bits, prNone);
     }},
    {"UnrecognisedValuesFallBack",
     "[ComPort]\r\nBaudRate=9600 \r\nStopBits=1,5\r\nDataBits=9\r\nParity=none!\r\n",
     [](const PortSettings& s) {
         EXPECT_EQ(s.BaudRate, br9600);
         // A comma is not accepted as the decimal point, so 1,5 falls back to one stop bit and
         // does not become one and a half.
         EXPECT_EQ(s.StopBits, sbOneStopBit);
         EXPECT_EQ(s.DataBits, dbEight);
         EXPECT_EQ(s.Parity.Bits, prNone);
     }},
    {"CustomRateHexWithDollar", "[ComPort]\r\nBaudRate=Custom\r\nCustomBaudRate=$2580\r\n",
     [](const PortSettings& s) { EXPECT_EQ(s.CustomBaudRate, 9600); }},
    {"CustomRateHexWith0x", "[ComPort]\r\nBaudRate=Custom\r\nCustomBaudRate=0x1C200\r\n",
     [](const PortSettings& s) { EXPECT_EQ(s.CustomBaudRate, 115200); }},
    {"CustomRateDecimal", "[ComPort]\r\nBaudRate=Custom\r\nCustomBaudRate=115201\r\n",
     [](const PortSettings& s) { EXPECT_EQ(s.CustomBaudRate, 115201); }},
    {"CustomRateNotANumber", "[ComPort]\r\nBaudRate=Custom\r\nCustomBaudRate=12a\r\n",
     [](const PortSettings& s) {
         // Just the number falls back: the rate stays custom with 9600, and the digits ahead of
         // the a in 12a are not used.
         EXPECT_EQ(s.BaudRate, brCustom);
         EXPECT_EQ(s.CustomBaudRate, 9600);
     }},
    {"CustomRateMissing", "[ComPort]\r\nBaudRate=Custom\r\n",
     [](const PortSettings& s) { EXPECT_EQ(s.CustomBaudRate, 9600); }},
    // Values quoted by hand or by other tools read without their quotes.
    {"QuotedValues",
     "[ComPort]\r\nPort=\"ttyS7\"\r\nBaudRate='19200'\r\nParity='Odd'\r\n"
     "FlowControl=\"Hardware\"\r\nDataBits=\"7'\r\n",
     [](const PortSettings& s) {
         // One enclosing pair is removed, whether double or single quotes, and the words inside
         // are then matched as usual.
         EXPECT_EQ(s.Port, "ttyS7");
         EXPECT_EQ(s.BaudRate, br19200);
         EXPECT_EQ(s.Parity.Bits, prOdd);
         EXPECT_EQ(GetFlowControl(s.FlowControl), fcHardware);
         EXPECT_EQ(s.DataBits, dbEight);  // unmatched quotes stay, and the value falls back
     }},
    // The name runs to the last "]": neither header names ComPort.
    {"BracketAfterTheSectionName",
     "[ComPort]]\r\nPort=ttyX\r\n[ComPort] ; see [x]\r\nParity=Odd\r\n",
     [](const PortSettings& s) {
         // The first header names the section ComPort] and the second ComPort] ; see [x, so the
         // keys below them are not the connection's and the start values stay.
         EXPECT_EQ(s.Port, PortSettings{}.Port);
         EXPECT_EQ(s.Parity.Bits, prNone);
     }},
    {"Utf16WithItsMark",
     utf16File(u"[ComPort]\r\nPort=tty\u00dc1\r\nBaudRate=57600\r\nParity=\"Even\"\r\n"),
     [](const PortSettings& s) {
         // The text is turned into UTF-8 on loading, so the one UTF-16 unit for U+00DC arrives as
         // two bytes in the name.
         EXPECT_EQ(s.Port, "tty\u00dc1");
         EXPECT_EQ(s.BaudRate, br57600);
         EXPECT_EQ(s.Parity.Bits, prEven);
     }},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, which limits what a new case may be called.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Silence comes in three forms: no file, a file without the section, and a section without known
// keys. Each load must leave the values set here, which all differ from the defaults, so that
// falling back to defaults would be noticed.
TEST_F(SettingsFile, LoadKeepsCurrentValuesWhereTheFileIsSilent) {
    m_port.SetPort("ttyUSB3");
    m_port.SetBaudRate(brCustom);
    m_port.SetCustomBaudRate(500000);
    m_port.SetStopBits(sbTwoStopBits);
    m_port.SetDataBits(dbSix);
    m_port.SetParityBits(prEven);
    TComFlowControl flow = m_port.Settings().FlowControl;
    flow.ControlRTS = rtsToggle;  // a summary of fcCustom, which no text restores
    m_port.SetFlowControlFields(flow);
    // This is a copy, not a reference, because Settings() will show the connection's later state.
    const PortSettings before = m_port.Settings();

    // CustomBaudRate is left out of the comparison on purpose: under a custom rate a load without
    // that key sets it to 9600.
    const auto expectUnchanged = [&](const char* what) {
        const PortSettings& s = m_port.Settings();
        EXPECT_EQ(s.Port, before.Port) << what;
        EXPECT_EQ(s.BaudRate, before.BaudRate) << what;
        EXPECT_EQ(s.StopBits, before.StopBits) << what;
        EXPECT_EQ(s.DataBits, before.DataBits) << what;
        EXPECT_EQ(s.Parity, before.Parity) << what;
        EXPECT_EQ(s.FlowControl, before.FlowControl) << what;
    };

    LoadSettings(m_port, file());
    expectUnchanged("no file");
    // A missing CustomBaudRate under a custom rate is the one missing key with its own default.
    EXPECT_EQ(m_port.Settings().CustomBaudRate, 9600);

    // The load above changed this to 9600, so it is put back before the next form is tried.
    m_port.SetCustomBaudRate(500000);
    // Port and BaudRate stand in a foreign section here, so a search that ignored sections would
    // pick up ttyS0 and 110.
    WriteFileBytes(file(), "[Other]\r\nPort=ttyS0\r\nBaudRate=110\r\n");
    LoadSettings(m_port, file());
    expectUnchanged("no section");

    WriteFileBytes(file(), "[ComPort]\r\nUnknown=1\r\n");
    LoadSettings(m_port, file());
    expectUnchanged("no keys");
}

// The accepted form is one optional sign, then an optional $ or 0x, then digits up to the end of
// the text. So -$10 is -16, while $+1 and 0x-1 fail because the sign comes after the prefix. A
// value beyond int, such as 2147483648, gives nothing and is not wrapped or cut.
TEST(CustomBaudRateText, DecimalOrHexElseNothing) {
    const struct {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        {"9600", 9600},
        {"$2580", 9600},
        {"0x2580", 9600},
        {"0X2580", 9600},
        {"$ff", 255},
        {"-5", -5},
        {"+7", 7},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"$7FFFFFFF", 2147483647},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"0x-1", std::nullopt},
        {"--1", std::nullopt},
        {"$+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"2147483648", std::nullopt},
        {"$80000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes in the message make the empty text and the leading blank visible when a case
        // fails.
        EXPECT_EQ(ParseCustomBaudRate(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(SettingsFile, StoreThatCannotMakeItsFolderFails) {
    // A folder that cannot be made: its parent is a regular file (stops root too).
    WriteFileBytes(m_dir / "plain", "x");
    expectSerialError([&] { StoreSettings(m_port, m_dir / "plain" / "VextoCom.ini"); }, 16,
                      "Failed to store settings");
    // The file that stands in the folder's way must not be removed or replaced to make room.
    EXPECT_EQ(ReadFileBytes(m_dir / "plain"), "x");
}

TEST_F(SettingsFile, Utf16FileIsStoredBackInUtf16KeepingItsOtherLines) {
    const std::u16string before =
        u"; \u00e9crit par Notepad\r\n[ComPort]\r\nPort=COM3\r\nParity=Odd\r\n[Window]\r\nX=1\r\n";
    WriteFileBytes(file(), utf16File(before));
    LoadSettings(m_port, file());
    // Loading strips one enclosing pair of quotes, so a name that has its own would lose them. The
    // store therefore adds a second pair, and the reload below gets the name back with exactly
    // one.
    m_port.SetPort("'tty\u00dcSB0'");  // quoted on its own: wrapped once more
    StoreSettings(m_port, file());
    // Port and Parity are rewritten where they stand. The four missing keys follow Parity in store
    // order, ahead of the Window header, and the whole text, mark included, is still UTF-16.
    EXPECT_EQ(ReadFileBytes(file()),
              utf16File(u"; \u00e9crit par Notepad\r\n[ComPort]\r\nPort=''tty\u00dcSB0''\r\n"
                        u"Parity=Odd\r\nBaudRate=9600\r\nStopBits=1\r\nDataBits=8\r\n"
                        u"FlowControl=None\r\n[Window]\r\nX=1\r\n"));
    TComPort reloaded(m_poster);
    LoadSettings(reloaded, file());
    EXPECT_EQ(reloaded.Settings().Port, "'tty\u00dcSB0'");
    EXPECT_EQ(reloaded.Settings().Parity.Bits, prOdd);
    EXPECT_EQ(ReadSettingValue(file(), "Window", "X"), "1");
}

TEST_F(SettingsFile, Utf16FileThatCannotHoldTheStoreIsLeftUntouched) {
    // A port name that is no UTF-8 cannot be written in UTF-16; nor can
    // anything be added after half a UTF-16 unit.
    const std::string whole = utf16File(u"[ComPort]\r\nPort=COM3\r\n");
    struct Case {
        std::string old;
        std::string port;
        std::string otherValue;
    };
    // In the first case the file is sound and the values are not: a lone FF byte is never valid
    // UTF-8. In the second the values are plain, but the extra single byte gives the file an odd
    // length.
    const Case cases[] = {
        {whole, "tty\xff", "\xff"},
        {whole + "\r", "ttyS0", "1"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(file(), c.old);
        m_port.SetPort(c.port);
        expectSerialError([&] { StoreSettings(m_port, file()); }, 16, "Failed to store settings");
        // The same file must also refuse a store into another section, so both ways of writing are
        // held to the rule.
        expectSerialError(
            [&] {
                StoreSettingValues(file(), "Window", {{"X", c.otherValue}});
            },
            16, "Failed to store settings");
        // Read after two refused stores, so neither may have shortened or partly rewritten the
        // file.
        EXPECT_EQ(ReadFileBytes(file()), c.old);
    }
}

TEST_F(SettingsFile, Utf8MarkIsKeptAndTheFileStaysUtf8) {
    const std::string before = "\xef\xbb\xbf; \xc3\xa9\r\n" + startFile();
    WriteFileBytes(file(), before);
    LoadSettings(m_port, file());
    m_port.SetPort("ttyS\xc3\xa9");
    StoreSettings(m_port, file());
    std::string after = before;
    const std::string startLine = "Port=" + startPort();
    // The expected text is the old one with a single line exchanged. The loaded settings equal the
    // start values, so the other six lines are written back byte for byte, and the mark and the
    // comment stay in front.
    after.replace(after.find(startLine), startLine.size(), "Port=ttyS\xc3\xa9");
    EXPECT_EQ(ReadFileBytes(file()), after);
}

// Written as it is, this name would end the Port line and add a section with a key of its own. The
// store must refuse the whole write, leaving even the valid settings unwritten.
TEST_F(SettingsFile, PortNameWithLineBreakIsNotStored) {
    WriteFileBytes(file(), startFile());
    m_port.SetPort("ttyS0\r\n[Injected]\r\nKey=1");
    expectSerialError([&] { StoreSettings(m_port, file()); }, 16, "Failed to store settings");
    EXPECT_EQ(ReadFileBytes(file()), startFile());
}

TEST_F(SettingsFile, FolderInTheFilesPlaceFailsBothWays) {
    // This makes VextoCom.ini itself a folder, and the child keeps it from being empty, so it
    // cannot be removed as an empty folder would be.
    fs::create_directories(file() / "inside");
    expectSerialError([&] { StoreSettings(m_port, file()); }, 16, "Failed to store settings");
    // A missing file loads silently, but something that is there and cannot be read as a file is
    // an error. The last check shows that the failed load left the port name alone.
    expectSerialError([&] { LoadSettings(m_port, file()); }, 17, "Failed to load settings");
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    EXPECT_EQ(m_port.Settings().Port, startPort());
}

}  // namespace
}  // namespace vexto
