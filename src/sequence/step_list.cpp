/*
 * Cuts the text at ";" and line ends, trims each piece and turns it into a step according to its
 * first word. The helpers pass offsets into the whole text rather than copies, so an error found
 * deep inside one step can be reported at its place in the list. The check for matched numbers is
 * left to SequenceRun's constructor, whose step index is translated back to a position.
 */
#include "sequence/step_list.h"

#include <charconv>

namespace vexto {

namespace {

// "\r" counts as blank so that lines ending in "\r\n" leave no stray byte in a step; "\n" is a
// separator and does not reach here.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The part [begin, end) of text without blanks at either end.
void trim(std::string_view text, std::size_t& begin, std::size_t& end) {
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
}

// A time in ms: digits, optionally followed by "ms".
bool readMilliseconds(std::string_view word, std::chrono::milliseconds& time) {
    if (word.size() > 2 && word.substr(word.size() - 2) == "ms") {
        word.remove_suffix(2);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc{} || end != word.data() + word.size() || value < 0 ||
        value > 86'400'000) {
        return false;
    }
    time = std::chrono::milliseconds(value);
    return true;
}

// Expects [begin, end) to be trimmed and not empty, as parseSteps ensures.
SequenceStep parseStep(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t wordEnd = begin;
    while (wordEnd < end && !isBlank(text[wordEnd])) {
        ++wordEnd;
    }
    const std::string_view word = text.substr(begin, wordEnd - begin);
    std::size_t rest = wordEnd;
    std::size_t restEnd = end;
    trim(text, rest, restEnd);
    const std::string_view argument = text.substr(rest, restEnd - rest);
    // A step is named in messages as it stands in the list.
    std::string written(text.substr(begin, end - begin));

    const auto shifted = [rest](const ENotation& error) {
        return ENotation(rest + error.Position(), error.Message());
    };
    if (word == "wait") {
        std::chrono::milliseconds time{};
        if (!readMilliseconds(argument, time)) {
            throw ENotation(rest, "wait needs a time in ms, such as \"wait 250\"");
        }
        return SequenceStep::Wait(time, std::move(written));
    }
    if (word == "expect") {
        std::chrono::milliseconds timeout = kStepListExpectTimeout;
        std::size_t patternAt = rest;
        std::size_t timeEnd = rest;
        while (timeEnd < restEnd && !isBlank(text[timeEnd])) {
            ++timeEnd;
        }
        const std::string_view first = text.substr(rest, timeEnd - rest);
        // The suffix is required here: "expect 500ms OK" waits 500 ms for "OK", while "expect 500
        // OK" waits the default time for "500 OK".
        if (first.size() > 2 && first.substr(first.size() - 2) == "ms" &&
            readMilliseconds(first, timeout)) {
            patternAt = timeEnd;
            std::size_t ignored = restEnd;
            trim(text, patternAt, ignored);
        }
        if (patternAt >= restEnd) {
            throw ENotation(patternAt, "expect needs a pattern, such as \"expect <AVR_ACK*>\"");
        }
        try {
            return SequenceStep::Expect(
                TextPattern::Literal(text.substr(patternAt, restEnd - patternAt)), timeout,
                std::move(written));
        } catch (const ENotation& error) {
            throw ENotation(patternAt + error.Position(), error.Message());
        }
    }
    // A step without a word sends all of itself.
    const bool named = word == "send";
    // Text that starts with another step's word needs "send" in front: "send wait 5" sends "wait
    // 5".
    const std::size_t from = named ? rest : begin;
    const std::string_view bytes = text.substr(from, (named ? restEnd : end) - from);
    if (bytes.empty()) {
        throw ENotation(from, "send needs the bytes to send");
    }
    try {
        return SequenceStep::Send(bytes, std::move(written));
    } catch (const ENotation& error) {
        if (named) {
            throw shifted(error);
        }
        throw ENotation(from + error.Position(), error.Message());
    }
}

}  // namespace

namespace {

std::vector<SequenceStep> parseSteps(std::string_view text, std::vector<std::size_t>& starts) {
    std::vector<SequenceStep> steps;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find_first_of(";\n", begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::size_t from = begin;
        std::size_t to = end;
        trim(text, from, to);
        // Empty pieces are skipped, so doubled or trailing separators do no harm. `starts` grows
        // together with `steps`, which lets a step's index find its position.
        if (from < to) {
            steps.push_back(parseStep(text, from, to));
            starts.push_back(from);
        }
        begin = end + 1;
    }
    if (steps.empty()) {
        throw ENotation(0, "no steps");
    }
    return steps;
}

}  // namespace

std::vector<SequenceStep> ParseStepList(std::string_view text) {
    std::vector<std::size_t> starts;
    return parseSteps(text, starts);
}

void CheckStepList(std::string_view text, bool numberGiven) {
    std::vector<std::size_t> starts;
    std::vector<SequenceStep> steps = parseSteps(text, starts);
    if (numberGiven) {
        return;
    }
    try {
        // Built only for its constructor's check; nothing is sent. For "wait 5; send <pc_ack:*>"
        // it throws with step 1, which `starts` maps to offset 8.
        SequenceRun run(std::move(steps));
    } catch (const ESequence& error) {
        throw ENotation(starts.at(error.Step()), "a preset with * needs an earlier expect");
    }
}

}  // namespace vexto
