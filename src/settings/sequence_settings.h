// The window's prepared sequences and its answers, in sections [Sequences] and [Answers] of the
// settings file.
#pragma once

#include <filesystem>
#include <string>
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
/// (on is 1 or 0). A malformed entry (missing fields, a name used twice, steps or a pattern that
/// do not parse, a key used twice) is skipped; an empty one is left out silently. A file that
/// cannot be read gives nothing, with a message.
LoadedSequenceSettings LoadSequenceSettings(const std::filesystem::path& file);

/// Writes both sections with the rules of StoreSettingValues (every other line kept, the file
/// replaced as a whole); entries beyond the new count are emptied. A "|" in a name is stored as
/// "/". Throws EComPort(16).
void StoreSequenceSettings(const std::filesystem::path& file, const SequenceSettings& settings);

/// "F1".."F12" for 1..12, "" for 0.
std::string KeyName(int key);

}  // namespace vexto
