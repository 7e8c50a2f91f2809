// The check that a text in the notation is refused, and that the error says what and where.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sequence/byte_notation.h"

namespace vexto::test {

/// `parse(text)` must throw ENotation at `position` (0-based), with `says` in its message and
/// the position counted from 1 for a person to read.
template <typename Parse>
void ExpectRefused(Parse parse, const std::string& text, std::size_t position,
                   const std::string& says) {
    SCOPED_TRACE(text);
    try {
        parse(text);
        ADD_FAILURE() << "accepted";
    } catch (const ENotation& error) {
        const std::string what = error.what();
        EXPECT_EQ(error.Position(), position);
        EXPECT_NE(what.find(says), std::string::npos) << what;
        EXPECT_NE(what.find("at character " + std::to_string(position + 1)), std::string::npos)
            << what;
    }
}

}  // namespace vexto::test
