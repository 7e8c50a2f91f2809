/*
 * Loads and stores sequences and automatic answers as numbered, '|'-separated entries in two INI
 * sections. Loading reads each section's Count, splits the entries up to it and collects a message
 * for each malformed one, so one bad entry does not cost the rest. Storing flattens the texts to
 * one line, numbers the entries from 1 and removes leftover higher numbers before the file is
 * replaced. The helpers come in pairs that must stay in step: KeyName with keyFromName, and
 * nameField with splitEntry.
 */
#include "settings/sequence_settings.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "files/ascii_text.h"
#include "files/file_access.h"
#include "files/ini_file.h"
#include "serial/com_port_error.h"

namespace vexto {
namespace {

constexpr std::string_view kSequences = "Sequences";
constexpr std::string_view kAnswers = "Answers";
// Caps the loops when loading, so a huge Count in the file cannot keep them running.
constexpr int kMostEntries = 1000;

// The whole text must be one decimal int: "12x", " 12", "+12" and values too large for int give
// nothing. "-3" is accepted, so callers have to deal with the range.
std::optional<int> readNumber(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (text->empty() || error != std::errc{} || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

// Reverses KeyName: empty text gives 0, a sequence without a key. The F must be a capital, and
// "F05" gives 5 just as "F5" does.
std::optional<int> keyFromName(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    if (name.size() < 2 || name[0] != 'F') {
        return std::nullopt;
    }
    const std::optional<int> n = readNumber(std::string(name.substr(1)));
    if (!n || *n < 1 || *n > 12) {
        return std::nullopt;
    }
    return n;
}

// The first two fields separated by '|' and the rest, which may hold '|' itself.
bool splitEntry(std::string_view value, std::string& first, std::string& second,
                std::string& rest) {
    // "Ping|F5|a|b" gives "Ping", "F5" and "a|b". With fewer than two separators the outputs stay
    // untouched.
    const std::size_t a = value.find('|');
    if (a == std::string_view::npos) {
        return false;
    }
    const std::size_t b = value.find('|', a + 1);
    if (b == std::string_view::npos) {
        return false;
    }
    first = value.substr(0, a);
    second = value.substr(a + 1, b - a - 1);
    rest = value.substr(b + 1);
    return true;
}

// A list's entries are kept on one line each: line ends in the steps become "; ".
std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        // A "\r\n" pair gives a single "; " because the '\r' is dropped.
        if (c == '\n') {
            line += "; ";
        } else if (c != '\r') {
            line += c;
        }
    }
    return line;
}

// A name is a field of its own: the separator in it is kept as "/".
std::string nameField(std::string_view name) {
    // Without the replacement, splitEntry would cut a name such as "a|b" at its own separator and
    // shift the fields after it.
    std::string field = oneLine(name);
    std::replace(field.begin(), field.end(), '|', '/');
    return field;
}

// Picks the numbered entries of a list past its last one: "Sequence3" and later when `last` is 2.
std::function<bool(std::string_view)> beyond(std::string_view prefix, int last) {
    // The lambda holds `prefix` as a view, so the text behind it must outlive the returned
    // function; the callers pass string literals.
    return [prefix, last](std::string_view key) {
        if (key.size() <= prefix.size() || !SameTextAscii(key.substr(0, prefix.size()), prefix)) {
            return false;
        }
        const std::string_view digits = key.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        long long number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A number too large for long long leaves `number` at 0, so the error has to be tested as
        // well or such a key would be kept.
        return error == std::errc::result_out_of_range || number > last;
    };
}

}  // namespace

// Values outside 1 to 12, among them 0 for no key, give an empty string, which keyFromName reads
// back as 0.
std::string KeyName(int key) {
    return key >= 1 && key <= 12 ? "F" + std::to_string(key) : "";
}

namespace {

void skipEntry(LoadedSequenceSettings& loaded, std::string_view section, const std::string& key,
               const std::string& why) {
    loaded.skipped.push_back("[" + std::string(section) + "] " + key + " skipped: " + why);
}

void readSequences(const IniDocument& doc, LoadedSequenceSettings& loaded) {
    // A missing or malformed Count becomes 0, so nothing is read even if Sequence1 exists. A
    // negative one ends the loop before its first round.
    const int sequenceCount =
        std::min(readNumber(doc.Read(kSequences, "Count")).value_or(0), kMostEntries);
    for (int i = 1; i <= sequenceCount; ++i) {
        const std::string key = "Sequence" + std::to_string(i);
        const std::optional<std::string> value = doc.Read(kSequences, key);
        // Gaps in the numbering are passed over without a message; the entries after them are
        // still read.
        if (!value || value->empty()) {
            continue;
        }
        // Only what the window never writes is skipped: faulty steps, a name or a key used
        // twice come back as they were, for the window to mark and the user to mend.
        StoredSequence sequence;
        std::string keyText;
        if (!splitEntry(*value, sequence.name, keyText, sequence.steps)) {
            skipEntry(loaded, kSequences, key, "not name|key|steps");
            continue;
        }
        const std::optional<int> fkey = keyFromName(keyText);
        if (sequence.name.empty()) {
            skipEntry(loaded, kSequences, key, "no name");
            continue;
        }
        if (!fkey) {
            skipEntry(loaded, kSequences, key, "\"" + keyText + "\" is not a key from F1 to F12");
            continue;
        }
        sequence.key = *fkey;
        loaded.settings.sequences.push_back(std::move(sequence));
    }
}

void readAnswers(const IniDocument& doc, LoadedSequenceSettings& loaded) {
    SequenceSettings& settings = loaded.settings;
    settings.answersOn = doc.Read(kAnswers, "On").value_or("0") == "1";
    if (const std::optional<std::string> limit = doc.Read(kAnswers, "Limit")) {
        // The limit already in the settings serves as the fallback, so unusable text leaves it
        // unchanged.
        settings.answerLimit = AnswerLimitFromText(*limit, settings.answerLimit);
    }
    const int answerCount =
        std::min(readNumber(doc.Read(kAnswers, "Count")).value_or(0), kMostEntries);
    for (int i = 1; i <= answerCount; ++i) {
        const std::string key = "Answer" + std::to_string(i);
        const std::optional<std::string> value = doc.Read(kAnswers, key);
        if (!value || value->empty()) {
            continue;
        }
        StoredAnswer answer;
        std::string on;
        // "1|Ping|a|b" is an answer that is on, for sequence "Ping" with pattern "a|b". An empty
        // sequence name passes here, unlike in readSequences.
        if (!splitEntry(*value, on, answer.sequence, answer.pattern) || (on != "0" && on != "1")) {
            skipEntry(loaded, kAnswers, key, "not on|sequence|pattern");
            continue;
        }
        answer.on = on == "1";
        settings.answers.push_back(std::move(answer));
    }
}

}  // namespace

LoadedSequenceSettings LoadSequenceSettings(const std::filesystem::path& file) {
    LoadedSequenceSettings loaded;
    IniDocument doc;
    try {
        doc = ReadIniFile(file);
    } catch (const std::exception& error) {
        // The caller gets default settings and this one message instead of the exception.
        loaded.skipped.push_back(std::string("sequences and answers not read: ") + error.what());
        return loaded;
    }
    readSequences(doc, loaded);
    readAnswers(doc, loaded);
    return loaded;
}

void StoreSequenceSettings(const std::filesystem::path& file, const SequenceSettings& settings) {
    try {
        IniDocument doc = ReadIniFile(file);
        doc.Write(kSequences, "Count", std::to_string(settings.sequences.size()));
        int i = 0;
        for (const StoredSequence& sequence : settings.sequences) {
            // A sequence without a key is written with an empty middle field, as in "Ping||steps",
            // so that both separators are there for splitEntry.
            doc.Write(kSequences, "Sequence" + std::to_string(++i),
                      nameField(sequence.name) + "|" + KeyName(sequence.key) + "|" +
                          oneLine(sequence.steps));
        }
        // After the loop `i` is the number of entries written. An empty list leaves it at 0, which
        // removes Sequence1 and all later ones.
        doc.Remove(kSequences, beyond("Sequence", i));
        doc.Write(kAnswers, "On", settings.answersOn ? "1" : "0");
        doc.Write(kAnswers, "Limit", std::to_string(settings.answerLimit));
        doc.Write(kAnswers, "Count", std::to_string(settings.answers.size()));
        i = 0;
        for (const StoredAnswer& answer : settings.answers) {
            doc.Write(kAnswers, "Answer" + std::to_string(++i),
                      std::string(answer.on ? "1" : "0") + "|" + nameField(answer.sequence) + "|" +
                          oneLine(answer.pattern));
        }
        doc.Remove(kAnswers, beyond("Answer", i));
        // Until here the changes exist only in `doc`, so an exception from an earlier step leaves
        // the file as it was.
        WriteFileAtomically(file, doc.Serialize(), MissingFolders::Create);
    } catch (const std::exception&) {
        throw EComPort(16);
    }
}

// Zero, negative numbers and text with anything after the digits give `fallback`; numbers above
// kMostAnswerLimit are lowered to it.
int AnswerLimitFromText(std::string_view text, int fallback) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size()) {
        return fallback;
    }
    // For an out-of-range number from_chars still moves `end` past all its digits, so such text
    // gets through the check above. The sign then tells too large from too small.
    if (error == std::errc::result_out_of_range) {
        return text.front() == '-' ? fallback : kMostAnswerLimit;
    }
    if (error != std::errc{} || value < 1) {
        return fallback;
    }
    return static_cast<int>(std::min<long long>(value, kMostAnswerLimit));
}

}  // namespace vexto
