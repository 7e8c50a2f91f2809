// The capture writer's test fixture: a writer on a file in a temporary folder whose failures
// are recorded, and the check that a path is refused when opened.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "support/handover_pump.h"
#include "support/temp_dir.h"

namespace vexto::test {

class CaptureFileTest : public ::testing::Test {
protected:
    std::unique_ptr<CaptureWriter> open(const std::filesystem::path& file,
                                        CaptureOptions options = {}) {
        return std::make_unique<CaptureWriter>(
            file, pump,
            [this](const ECaptureFile& error) {
                failures.push_back(error.File().string() + ": " + error.Reason());
            },
            options);
    }

    void expectRefused(const std::filesystem::path& file, const std::string& reason) {
        try {
            open(file);
            ADD_FAILURE() << "opened " << file;
        } catch (const ECaptureFile& error) {
            EXPECT_EQ(error.File(), file);
            EXPECT_EQ(error.Reason(), reason) << file;
        }
    }

    TempDir dir;
    HandOverPump pump;
    std::vector<std::string> failures;
};

}  // namespace vexto::test
