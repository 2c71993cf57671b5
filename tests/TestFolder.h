// Test helpers for suites that write files: a fresh folder per test, and an error's text.
#pragma once

#include "common/Error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace morvane::test {

// The message of the Error that `action` throws, or "(no error)".
template <class Action> std::string ErrorText(Action&& action) {
    try {
        action();
    } catch (const morvane::Error& error) {
        return error.what();
    }
    return "(no error)";
}

// A fixture whose FDir is a new empty folder named after the test, removed afterwards.
class TFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FDir = std::filesystem::temp_directory_path() /
               ("morvane-" + std::string(info->name()) + "-" + std::to_string(getpid()) + "-" +
                std::to_string(counter++));
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }

    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    std::filesystem::path FDir;
};

} // namespace morvane::test
