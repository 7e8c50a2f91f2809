// The window's prepared sequences and its answers, in sections [Sequences] and [Answers] of the
// settings file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexto {

/// A sequence as the user keeps it: its steps as written (see ParseStepList).
struct StoredSequence {
    std::string name;
    std::string steps;
    int key = 0;  // 1..12 for F1..F12, 0 for none

    bool operator==(const StoredSequence&) const = default;
};

/// "When the device sends PATTERN, send SEQUENCE".
struct StoredAnswer {
    std::string pattern;   // TextPattern::Literal's notation
    std::string sequence;  // a sequence's name
    bool on = true;

    bool operator==(const StoredAnswer&) const = default;
};

/// The answers within a second that the guard allows at most; a larger Limit counts as this.
inline constexpr int kMostAnswerLimit = 100000;

struct SequenceSettings {
    std::vector<StoredSequence> sequences;
    std::vector<StoredAnswer> answers;
    bool answersOn = false;  // the one switch for all answers
    int answerLimit = 50;    // answers within a second beyond which all answers turn off
};

/// What was read, and one message for each entry that was skipped, naming it.
struct LoadedSequenceSettings {
    SequenceSettings settings;
    std::vector<std::string> skipped;
};

/// Reads both sections. In [Sequences], Count and Sequence1..SequenceN = name|key|steps (key
/// empty or F1..F12); in [Answers], On, Limit, Count and Answer1..AnswerN = on|sequence|pattern
/// (on is 1 or 0). Entries come back as the window stored them, also with steps or a pattern
/// that do not parse, a name or a key used twice, or an answer's sequence that is missing: the
/// window marks them. Only an entry the window never writes (missing fields, no name, a key
/// other than F1..F12, an on other than 0 or 1) is skipped; an empty one is left out silently.
/// Limit is read with AnswerLimitFromText. A file that cannot be read gives nothing, with a
/// message.
LoadedSequenceSettings LoadSequenceSettings(const std::filesystem::path& file);

/// Writes both sections with the rules of StoreSettingValues (every other line kept, the file
/// replaced as a whole, once for both). Exactly the entries there are remain: numbered ones
/// beyond the new count are removed, the sections' other keys kept. A "|" in a name is stored
/// as "/". Throws EComPort(16).
void StoreSequenceSettings(const std::filesystem::path& file, const SequenceSettings& settings);

/// The Limit of the file as the window and its guard both use it: a number above
/// kMostAnswerLimit counts as kMostAnswerLimit; anything but a number of at least 1 gives
/// `fallback`.
int AnswerLimitFromText(std::string_view text, int fallback);

/// "F1".."F12" for 1..12, "" for 0.
std::string KeyName(int key);

}  // namespace vexto
