// What the file access tests look at after a write: the entries of a folder, and the step a
// write that had to fail failed at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "files/file_access.h"

namespace vexto::test {

inline std::ptrdiff_t EntriesIn(const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

inline std::set<std::string> NamesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

/// The step at which writing "x" to `file` failed; a failure of the test when it did not.
inline AtomicWriteStep FailedStep(const std::filesystem::path& file,
                                  MissingFolders folders = MissingFolders::Fail) {
    try {
        WriteFileAtomically(file, "x", folders);
    } catch (const AtomicWriteError& e) {
        return e.Step();
    }
    ADD_FAILURE() << "the write to " << file << " was reported as done";
    return AtomicWriteStep::Create;
}

}  // namespace vexto::test
