#include "settings/sequence_settings.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "files/ini_file.h"
#include "sequence/step_list.h"
#include "sequence/text_pattern.h"
#include "settings/settings_file.h"

namespace vexto {
namespace {

constexpr std::string_view kSequences = "Sequences";
constexpr std::string_view kAnswers = "Answers";
constexpr int kMostEntries = 1000;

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
    std::string field = oneLine(name);
    std::replace(field.begin(), field.end(), '|', '/');
    return field;
}

}  // namespace

std::string KeyName(int key) {
    return key >= 1 && key <= 12 ? "F" + std::to_string(key) : "";
}

LoadedSequenceSettings LoadSequenceSettings(const std::filesystem::path& file) {
    LoadedSequenceSettings loaded;
    IniDocument doc;
    try {
        doc = ReadIniFile(file);
    } catch (const std::exception& error) {
        loaded.skipped.push_back(std::string("sequences and answers not read: ") + error.what());
        return loaded;
    }
    SequenceSettings& settings = loaded.settings;
    const auto skip = [&loaded](std::string_view section, const std::string& key,
                                const std::string& why) {
        loaded.skipped.push_back("[" + std::string(section) + "] " + key + " skipped: " + why);
    };

    std::set<std::string> names;
    std::set<int> keys;
    const int sequenceCount =
        std::min(readNumber(doc.Read(kSequences, "Count")).value_or(0), kMostEntries);
    for (int i = 1; i <= sequenceCount; ++i) {
        const std::string key = "Sequence" + std::to_string(i);
        const std::optional<std::string> value = doc.Read(kSequences, key);
        if (!value || value->empty()) {
            continue;
        }
        StoredSequence sequence;
        std::string keyText;
        if (!splitEntry(*value, sequence.name, keyText, sequence.steps)) {
            skip(kSequences, key, "not name|key|steps");
            continue;
        }
        const std::optional<int> fkey = keyFromName(keyText);
        if (sequence.name.empty()) {
            skip(kSequences, key, "no name");
            continue;
        }
        if (!fkey) {
            skip(kSequences, key, "\"" + keyText + "\" is not a key from F1 to F12");
            continue;
        }
        if (names.count(sequence.name) != 0) {
            skip(kSequences, key, "the name \"" + sequence.name + "\" is used twice");
            continue;
        }
        if (*fkey != 0 && keys.count(*fkey) != 0) {
            skip(kSequences, key, KeyName(*fkey) + " is used twice");
            continue;
        }
        try {
            // A sequence answers too, with a number given, so only the notation is checked.
            CheckStepList(sequence.steps, true);
        } catch (const ENotation& error) {
            skip(kSequences, key, error.what());
            continue;
        }
        sequence.key = *fkey;
        names.insert(sequence.name);
        if (*fkey != 0) {
            keys.insert(*fkey);
        }
        settings.sequences.push_back(std::move(sequence));
    }

    settings.answersOn = doc.Read(kAnswers, "On").value_or("0") == "1";
    const std::optional<int> limit = readNumber(doc.Read(kAnswers, "Limit"));
    if (limit && *limit >= 1) {
        settings.answerLimit = *limit;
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
        if (!splitEntry(*value, on, answer.sequence, answer.pattern) || (on != "0" && on != "1")) {
            skip(kAnswers, key, "not on|sequence|pattern");
            continue;
        }
        answer.on = on == "1";
        try {
            TextPattern::Literal(answer.pattern);
        } catch (const ENotation& error) {
            skip(kAnswers, key, std::string("pattern: ") + error.what());
            continue;
        }
        if (names.count(answer.sequence) == 0) {
            skip(kAnswers, key, "no sequence named \"" + answer.sequence + "\"");
            continue;
        }
        settings.answers.push_back(std::move(answer));
    }
    return loaded;
}

void StoreSequenceSettings(const std::filesystem::path& file, const SequenceSettings& settings) {
    const auto oldCount = [&file](std::string_view section) {
        return readNumber(ReadSettingValue(file, section, "Count")).value_or(0);
    };
    std::vector<std::pair<std::string, std::string>> sequences;
    sequences.push_back({"Count", std::to_string(settings.sequences.size())});
    int i = 0;
    for (const StoredSequence& sequence : settings.sequences) {
        sequences.push_back({"Sequence" + std::to_string(++i), nameField(sequence.name) + "|" +
                                                                   KeyName(sequence.key) + "|" +
                                                                   oneLine(sequence.steps)});
    }
    for (const int old = std::min(oldCount(kSequences), kMostEntries); i < old;) {
        sequences.push_back({"Sequence" + std::to_string(++i), ""});
    }
    std::vector<std::pair<std::string, std::string>> answers;
    answers.push_back({"On", settings.answersOn ? "1" : "0"});
    answers.push_back({"Limit", std::to_string(settings.answerLimit)});
    answers.push_back({"Count", std::to_string(settings.answers.size())});
    i = 0;
    for (const StoredAnswer& answer : settings.answers) {
        answers.push_back({"Answer" + std::to_string(++i), std::string(answer.on ? "1" : "0") +
                                                               "|" + nameField(answer.sequence) +
                                                               "|" + oneLine(answer.pattern)});
    }
    for (const int old = std::min(oldCount(kAnswers), kMostEntries); i < old;) {
        answers.push_back({"Answer" + std::to_string(++i), ""});
    }
    StoreSettingValues(file, kSequences, sequences);
    StoreSettingValues(file, kAnswers, answers);
}

}  // namespace vexto
