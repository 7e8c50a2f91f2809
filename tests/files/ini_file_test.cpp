/*
 * Checks that an INI text survives parsing, lookup, editing and writing back without losing bytes
 * nobody asked to change. Most tests hand a literal text to Parse, call Read, Write or Remove on
 * the document, and compare Serialize with the exact bytes expected, so line endings, comments and
 * odd lines count as much as values. 8-bit text and UTF-16LE text behind its mark take the same
 * calls, and names and values go in and out as 8-bit strings, UTF-8 in the UTF-16 case. The last
 * two tests read from disk, where a missing file and an unreadable one must differ.
 */
#include "files/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(IniDocument, SerializeGivesBackTheParsedBytesExactly) {
    // CRLF, LF and lone CR can all end a line, even mixed in one text, and a last line may have no
    // ending. The NUL case passes its length, 12, because building the string from a plain literal
    // would stop at the first NUL and test only "nul".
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
    // The oddities are placed so that a wrong rule shows up as a wrong value. "[unfinished header"
    // has no closing bracket, so it opens no section and the entry after it still belongs to
    // ComPort. "[ Other ] trailing text" does open one, named without its blanks. The second
    // "[comport]" repeats an earlier name in another case, and its entries must stay out of reach.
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

    // std::nullopt means the key was not found, which a default string could not tell apart from a
    // key that is there with nothing after its equals sign.
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // Section and key match whatever their case, and the first match wins: BaudRate gives 19200,
    // not the later 300 nor the commented 110. Only the first equals sign splits an entry, so
    // "Equals=a=b" reads "a=b". Entries above the first header belong to no section that can be
    // asked for.
    const Case cases[] = {
        {"ComPort", "Port", "ttyUSB0"},
        {"COMPORT", "port", "ttyUSB0"},
        {"ComPort", "BaudRate", "19200"},  // the first of duplicate keys
        {"ComPort", "Empty", ""},
        {"ComPort", "Blanks", ""},
        {"ComPort", "Quoted", "ttyS0"},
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
    // The input length follows the constant while the expected length is the literal 2047, so
    // changing the constant alone makes this test fail. With a limit of 2047 the long value has
    // 2057 bytes and loses its last 10.
    const std::string longValue(IniDocument::kMaxValueLength + 10, 'x');
    const IniDocument doc = IniDocument::Parse("[s]\nlong=" + longValue +
                                               "\nexact=" + longValue.substr(0, 2047) + "\n");
    EXPECT_EQ(doc.Read("s", "long"), longValue.substr(0, 2047));
    // A value of exactly the limit comes back whole, which guards against cutting one byte too
    // early.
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
    // A rewritten line keeps its ending but not its layout: "  k = old " becomes "K=new", with the
    // caller's spelling of the key and no blanks. A line that is added ends in CRLF even among LF
    // lines. It goes after the section's last entry, or right after the header when there is none;
    // comments are not entries, so ";k=1" neither matches k nor moves that place.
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
        // Reading back confirms that Write and Read pick the same line when sections or keys are
        // repeated.
        EXPECT_EQ(doc.Read(c.section, c.key), c.value) << c.what;
    }
}

TEST(IniDocument, RemoveTakesOutOnlyThePickedEntriesOfItsSection) {
    // The predicate decides on the key alone. Matching keys also stand in [Other] and [Later], so
    // a removal that ran past its section would be noticed.
    const auto isNumbered = [](std::string_view key) { return key.starts_with("Item"); };
    const std::string text =
        "[Other]\r\nItem1=kept\r\n"
        "[List]\r\nCount=1\r\n; Item9=a comment stays\r\nItem1=a\nItem2=b\r\nItem2=again\r"
        "Geometry=1,2,3,4\r\n[Later]\r\nItem3=kept too";
    IniDocument doc = IniDocument::Parse(text);
    // The three are Item1 and both Item2 lines: duplicates go too, unlike in Read and Write, which
    // stop at the first. Each line leaves with its own ending, here LF, CRLF and a lone CR, so the
    // neighbours stay on lines of their own.
    EXPECT_EQ(doc.Remove("list", isNumbered), 3u);
    EXPECT_EQ(doc.Serialize(),
              "[Other]\r\nItem1=kept\r\n"
              "[List]\r\nCount=1\r\n; Item9=a comment stays\r\nGeometry=1,2,3,4\r\n"
              "[Later]\r\nItem3=kept too");
    EXPECT_EQ(doc.Remove("Missing", isNumbered), 0u);
    EXPECT_EQ(doc.Read("Other", "Item1"), "kept");
    EXPECT_EQ(doc.Read("Later", "Item3"), "kept too");
}

TEST(IniDocument, WriteRefusesNamesAndValuesThatWouldNotReadBack) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // A line break in a value would start a new line, and "[Injected]" would then be read as a
    // header. Blanks around a name are trimmed on reading, an equals sign would end the key early,
    // and a leading semicolon or hash would turn the entry into a comment.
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
        // A refused write must leave the document as it was, with no half-made change.
        EXPECT_EQ(doc.Serialize(), before);
    }
}

// Quotes and headers as the Windows profile functions read them.
TEST(IniDocument, ReadsQuotesAndHeadersAsTheProfileFunctionsDo) {
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // The order of steps matters: trim the blanks, strip one pair of equal quotes, then cut to the
    // limit. Cutting the 3000-character value first would lose its closing quote and leave the
    // opening one in the result. A header's name runs from the first bracket to the last "]" on
    // the line and is trimmed after that, so "[ a]b ]" names "a]b".
    const Case cases[] = {
        {"double quotes stripped", "[s]\nk=\"ttyS0\"\n", "s", "k", "ttyS0"},
        {"single quotes stripped", "[s]\nk='Odd'\n", "s", "k", "Odd"},
        {"blanks trimmed before the quotes, kept inside", "[s]\nk= \t\"  x  \" \n", "s", "k",
         "  x  "},
        {"only one pair stripped", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
        {"an empty pair reads empty", "[s]\nk=\"\"\n", "s", "k", ""},
        {"a lone quote is the value", "[s]\nk=\"\n", "s", "k", "\""},
        {"unmatched kinds kept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        {"an opening quote alone kept", "[s]\nk='x\n", "s", "k", "'x"},
        {"a closing quote alone kept", "[s]\nk=x\"\n", "s", "k", "x\""},
        {"quotes inside the value kept", "[s]\nk=a \"b\" c\n", "s", "k", "a \"b\" c"},
        {"outer pair stripped, inner quote kept", "[s]\nk=\"a\"b\"\n", "s", "k", "a\"b"},
        {"quotes around the key are part of it", "[s]\n\"k\"=v\n", "s", "k", std::nullopt},
        {"cut after stripping", "[s]\nk=\"" + std::string(3000, 'x') + "\"\n", "s", "k",
         std::string(IniDocument::kMaxValueLength, 'x')},
        {"section name up to the last ]", "[ComPort]]\nPort=a\n", "ComPort]", "Port", "a"},
        {"so a doubled ] names another section", "[ComPort]]\nPort=a\n", "ComPort", "Port",
         std::nullopt},
        {"a ] in trailing text counts too", "[ComPort] ; see [x]\nPort=a\n", "ComPort] ; see [x",
         "Port", "a"},
        {"name with ] inside", "[ a]b ]  \nk=v\n", "a]b", "k", "v"},
        {"a single ] still ends the name", "[ComPort] trailing\nPort=a\n", "ComPort", "Port", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniDocument::Parse(c.text).Read(c.section, c.key), c.expected) << c.what;
    }
}

TEST(IniDocument, WriteQuotesAValueThatWouldNotReadBackAsItIs) {
    struct Case {
        std::string value;
        std::string line;  // what the entry line becomes
    };
    // Quotes are added just where Read would otherwise trim or strip something: around outer
    // blanks, and around a value already enclosed in a matching pair. Such a pair is doubled with
    // its own kind, so 'x' becomes ''x''. A lone or unmatched quote survives reading and is
    // written bare.
    const Case cases[] = {
        {"ttyS0", "k=ttyS0"},
        {"\"x\"", "k=\"\"x\"\""},
        {"'x'", "k=''x''"},
        {"\"\"", "k=\"\"\"\""},
        {" \"x\" ", "k=\" \"x\" \""},
        {"  blanks\t", "k=\"  blanks\t\""},
        {" ", "k=\" \""},
        {"", "k="},
        {"\"", "k=\""},
        {"\"x'", "k=\"x'"},
        {"a\"b\"", "k=a\"b\""},
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse("[s]\r\nk=1\r\n");
        doc.Write("s", "k", c.value);
        EXPECT_EQ(doc.Serialize(), "[s]\r\n" + c.line + "\r\n") << c.value;
        // Parsing the serialized text again proves that the bytes carry the value, not just the
        // document in memory.
        EXPECT_EQ(IniDocument::Parse(doc.Serialize()).Read("s", "k"), c.value) << c.value;
    }
}

// UTF-16LE bytes with the mark, as Notepad and PowerShell save them.
std::string utf16File(std::u16string_view text, bool mark = true) {
    std::string bytes = mark ? "\xff\xfe" : "";
    for (const char16_t unit : text) {
        // Low byte first, whatever the byte order of the machine running the test: U+00DC becomes
        // DC 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST(IniDocument, Utf16TextReadsAndIsWrittenBackInUtf16) {
    // U+0D0A is stored as 0A 0D and U+0A0D as 0D 0A, so a parser that looked for line ends byte by
    // byte would break the Wide value apart.
    std::u16string text =
        u"; saved by Notepad\r\n"
        u"[ComPort]\r\n"
        u"Port=COM\u00dc\r\n"
        u"Parity='Odd'\r\n"
        u"Wide=\U0001F600 \u0d0a\u0a0d\r\n"  // a pair, and units whose bytes are CR and LF
        u"Lone=";
    text.push_back(char16_t(0xD800));  // a lone surrogate: no valid UTF-16
    text += u"\r\n[Other]\nk=v";
    const std::string before = utf16File(text);
    IniDocument doc = IniDocument::Parse(before);
    EXPECT_EQ(doc.Serialize(), before);
    EXPECT_EQ(doc.Read("ComPort", "Port"), "COM\u00dc");
    EXPECT_EQ(doc.Read("ComPort", "Parity"), "Odd");
    EXPECT_EQ(doc.Read("ComPort", "Wide"), "\U0001F600 \u0d0a\u0a0d");
    // Reading replaces the lone surrogate with U+FFFD, yet Serialize must still give back the
    // original unit, so the replacement may not reach the stored text.
    EXPECT_EQ(doc.Read("ComPort", "Lone"), "\ufffd");
    EXPECT_EQ(doc.Read("Other", "k"), "v");

    doc.Write("ComPort", "Port", "ttyUSB\u00e90");
    doc.Write("ComPort", "BaudRate", "19200");
    doc.Write("Other", "k", "\"q\"");
    doc.Write("New", "x", "\U0001F600");
    std::u16string after = text;
    after.replace(after.find(u"Port=COM\u00dc"), 9, u"Port=ttyUSB\u00e90");
    after.replace(after.find(u"[Other]"), 0, u"BaudRate=19200\r\n");
    // "k=v" ended the text without a line ending, so it gains a CRLF before the new section is
    // appended.
    after.replace(after.find(u"k=v"), 3, u"k=\"\"q\"\"\r\n[New]\r\nx=\U0001F600\r\n");
    EXPECT_EQ(doc.Serialize(), utf16File(after));

    const IniDocument reread = IniDocument::Parse(doc.Serialize());
    EXPECT_EQ(reread.Read("ComPort", "Port"), "ttyUSB\u00e90");
    EXPECT_EQ(reread.Read("ComPort", "BaudRate"), "19200");
    EXPECT_EQ(reread.Read("Other", "k"), "\"q\"");
    EXPECT_EQ(reread.Read("New", "x"), "\U0001F600");

    // A mark alone is an empty UTF-16 text.
    IniDocument empty = IniDocument::Parse("\xff\xfe");
    empty.Write("S", "K", "v");
    EXPECT_EQ(empty.Serialize(), utf16File(u"[S]\r\nK=v\r\n"));
}

TEST(IniDocument, Utf16TextCutsValuesBetweenCharacters) {
    // The limit counts UTF-8 bytes, not UTF-16 units: these 2048 units make 2046 + 2 * 2 = 2050
    // bytes.
    const std::u16string value = std::u16string(2046, u'x') + u"\u00e9\u00e9";
    const IniDocument doc = IniDocument::Parse(utf16File(u"[s]\r\nk=" + value + u"\r\n"));
    // 2046 bytes and half of a two-byte character would make 2047.
    EXPECT_EQ(doc.Read("s", "k"), std::string(2046, 'x'));
}

TEST(IniDocument, Utf16TextRefusesWritesItCannotHoldAndChangesNothing) {
    struct Case {
        const char* what;
        std::string text;
        std::string section;
        std::string value;
    };
    const std::string good = utf16File(u"[s]\r\nk=1\r\n");
    // Each bad string has no exact UTF-16 form, and replacing its bytes would store something
    // other than what was asked. In the last case the value is fine, but the text has an odd
    // number of bytes, so anything appended would be out of step with the two-byte units.
    const Case cases[] = {
        {"a byte that is no UTF-8", good, "s", "ttyS\xff"},
        {"a cut sequence", good, "s", "\xc3"},
        {"an overlong form", good, "s", "\xc0\xaf"},
        {"an encoded surrogate", good, "s", "\xed\xa0\x80"},
        {"a new section no UTF-8", good, "s\xff", "v"},
        {"half a unit at the end", good + "A", "s", "v"},
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse(c.text);
        EXPECT_THROW(doc.Write(c.section, "k", c.value), std::invalid_argument) << c.what;
        EXPECT_EQ(doc.Serialize(), c.text) << c.what;
    }
}

TEST(IniDocument, Utf8MarkIsLeftAsItIs) {
    // The mark is the first line's bytes, kept through a write; the text stays 8-bit.
    const std::string before = "\xef\xbb\xbf; comment\r\n[s]\r\nk=\xc3\xa9\r\n";
    IniDocument doc = IniDocument::Parse(before);
    EXPECT_EQ(doc.Read("s", "k"), "\xc3\xa9");
    // The byte FF is accepted here although it is no UTF-8, because 8-bit text is stored without
    // conversion; the same byte is refused in a UTF-16 text.
    doc.Write("s", "k", "\xff");
    EXPECT_EQ(doc.Serialize(), "\xef\xbb\xbf; comment\r\n[s]\r\nk=\xff\r\n");
    // A mark without the second byte of FF FE is no UTF-16 mark either.
    EXPECT_EQ(IniDocument::Parse("\xff[s]\nk=v\n").Read("s", "k"), std::nullopt);
    EXPECT_EQ(IniDocument::Parse("\xfe\xff[s]\nk=v\n").Serialize(), "\xfe\xff[s]\nk=v\n");
}

TEST(IniFile, MissingFileOrFolderReadsAsEmpty) {
    TempDir dir;
    EXPECT_EQ(ReadIniFile(dir / "none.ini").Serialize(), "");
    EXPECT_EQ(ReadIniFile(dir / "no-folder" / "none.ini").Serialize(), "");
    WriteFileBytes(dir / "plain", "x");
    // On POSIX systems a path below a regular file fails with ENOTDIR rather than ENOENT, and both
    // have to count as a missing file.
    EXPECT_EQ(ReadIniFile(dir / "plain" / "under-a-file.ini").Serialize(), "");
}

TEST(IniFile, FileThatCannotBeReadThrows) {
    TempDir dir;
    // The path exists but cannot be read as a file. Returning an empty document here would make a
    // read failure look like absent settings.
    fs::create_directory(dir / "folder.ini");
    EXPECT_THROW(ReadIniFile(dir / "folder.ini"), std::system_error);
}

}  // namespace
}  // namespace vexto
