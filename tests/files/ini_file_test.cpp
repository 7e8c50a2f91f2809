#include "files/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(IniDocument, SerializeGivesBackTheParsedBytesExactly) {
    const std::string inputs[] = {
        "",
        "[a]\r\nk=v\r\n",
        "[a]\nk=v\n",
        "[a]\rk=v\r",
        "mixed\r\nendings\nand\rlone CR\r\r\n\n\r\nno final ending",
        std::string("nul\0byte=\0\r\n", 12),
        "\xff\xfe[\xe4]=\x80\n",
        "   \t\n;only ; comments\n",
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(IniDocument::Parse(input).Serialize(), input);
    }
}

TEST(IniDocument, ReadsBySectionAndKey) {
    const std::string text =
        "orphan=before any section\r\n"
        "; Comment=line\r\n"
        "[ComPort]\r\n"
        "  Port = ttyUSB0  \r\n"
        "# BaudRate=110\r\n"
        "baudrate=19200\r\n"
        "BAUDRATE=300\r\n"
        "Empty=\r\n"
        "Blanks= \t \r\n"
        "Quoted=\"ttyS0\"\r\n"
        "Equals=a=b\r\n"
        "no equals sign here\r\n"
        "[unfinished header\r\n"
        "AfterBadHeader=still ComPort\r\n"
        "\tTabbed\t=\tx\t\r\n"
        "[ Other ] trailing text\n"
        "Port=other\n"
        "Only=in other\n"
        "[comport]\n"
        "Port=second ComPort section\n"
        "Late=only in the second\n"
        "[Lf]\n"
        "Key=lf value\n"
        "[Cr]\r"
        "Key=cr value\r"
        "[NoEnding]\n"
        "Key=last";
    const IniDocument doc = IniDocument::Parse(text);

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ComPort", "Port", "ttyUSB0"},
        {"COMPORT", "port", "ttyUSB0"},
        {"ComPort", "BaudRate", "19200"},  // the first of duplicate keys
        {"ComPort", "Empty", ""},
        {"ComPort", "Blanks", ""},
        {"ComPort", "Quoted", "\"ttyS0\""},
        {"ComPort", "Equals", "a=b"},
        {"ComPort", "AfterBadHeader", "still ComPort"},
        {"ComPort", "Tabbed", "x"},
        {"ComPort", "Late", std::nullopt},  // only the first section of a name counts
        {"ComPort", "Only", std::nullopt},
        {"ComPort", "orphan", std::nullopt},
        {"ComPort", "; Comment", std::nullopt},
        {"ComPort", "# BaudRate", std::nullopt},
        {"ComPort", "Missing", std::nullopt},
        {"Other", "Port", "other"},
        {"other", "only", "in other"},
        {"Lf", "Key", "lf value"},
        {"Cr", "Key", "cr value"},
        {"NoEnding", "Key", "last"},
        {"Missing", "Port", std::nullopt},
        {"", "orphan", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST(IniDocument, ReadCutsValuesAtTheLengthLimit) {
    const std::string longValue(IniDocument::kMaxValueLength + 10, 'x');
    const IniDocument doc = IniDocument::Parse("[s]\nlong=" + longValue +
                                               "\nexact=" + longValue.substr(0, 2047) + "\n");
    EXPECT_EQ(doc.Read("s", "long"), longValue.substr(0, 2047));
    EXPECT_EQ(doc.Read("s", "exact"), longValue.substr(0, 2047));
}

TEST(IniDocument, WriteChangesOnlyTheLineItWrites) {
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        {"empty text gets section and key", "", "S", "K", "v", "[S]\r\nK=v\r\n"},
        {"existing key rewritten in place, its LF ending kept", "; c\n[s]\n  k = old \nx=1\n", "S",
         "K", "new", "; c\n[s]\nK=new\nx=1\n"},
        {"new key after the section's last entry, before blank lines",
         "[a]\r\nx=1\r\n\r\n;about b\r\n[b]\r\ny=2\r\n", "a", "z", "3",
         "[a]\r\nx=1\r\nz=3\r\n\r\n;about b\r\n[b]\r\ny=2\r\n"},
        {"section without entries gets the key right after its header", "[a]\n;k=1\n[b]\n", "a",
         "k", "v", "[a]\nk=v\r\n;k=1\n[b]\n"},
        {"missing section appended, last line given an ending", "x=1", "s", "k", "v",
         "x=1\r\n[s]\r\nk=v\r\n"},
        {"last entry without an ending gets one before the new key", "[s]\nk1=1", "s", "k2", "v",
         "[s]\nk1=1\r\nk2=v\r\n"},
        {"existing key without an ending stays without one", "[s]\nk=1", "s", "k", "2", "[s]\nk=2"},
        {"first of duplicate sections written", "[s]\n[s]\nk=1\n", "s", "k", "v",
         "[s]\nk=v\r\n[s]\nk=1\n"},
        {"first of duplicate keys written", "[s]\nk=1\nK=2\n", "s", "k", "v", "[s]\nk=v\nK=2\n"},
        {"same key in another section untouched", "[t]\nk=1\n", "s", "k", "v",
         "[t]\nk=1\n[s]\r\nk=v\r\n"},
        {"empty value", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse(c.before);
        doc.Write(c.section, c.key, c.value);
        EXPECT_EQ(doc.Serialize(), c.after) << c.what;
        EXPECT_EQ(doc.Read(c.section, c.key), c.value) << c.what;
    }
}

TEST(IniDocument, WriteRefusesNamesAndValuesThatWouldNotReadBack) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"s", "k", "ttyS0\r\n[Injected]"},
        {"s", "k", "a\rb"},
        {"s", "k", "a\nb"},
        {"s\n", "k", "v"},
        {" s", "k", "v"},
        {"s]", "k", "v"},
        {"s", "", "v"},
        {"s", "k=", "v"},
        {"s", ";k", "v"},
        {"s", "#k", "v"},
        {"s", "[k", "v"},
        {"s", "k ", "v"},
        {"s", "k\r", "v"},
    };
    const std::string before = "[s]\nk=1\n";
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse(before);
        EXPECT_THROW(doc.Write(c.section, c.key, c.value), std::invalid_argument)
            << c.section << "/" << c.key << "=" << c.value;
        EXPECT_EQ(doc.Serialize(), before);
    }
}

TEST(IniFile, MissingFileOrFolderReadsAsEmpty) {
    TempDir dir;
    EXPECT_EQ(ReadIniFile(dir / "none.ini").Serialize(), "");
    EXPECT_EQ(ReadIniFile(dir / "no-folder" / "none.ini").Serialize(), "");
    WriteFileBytes(dir / "plain", "x");
    EXPECT_EQ(ReadIniFile(dir / "plain" / "under-a-file.ini").Serialize(), "");
}

TEST(IniFile, FileThatCannotBeReadThrows) {
    TempDir dir;
    fs::create_directory(dir / "folder.ini");
    EXPECT_THROW(ReadIniFile(dir / "folder.ini"), std::system_error);
}

}  // namespace
}  // namespace vexto
