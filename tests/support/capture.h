// Fixture for front end tests: its own output channels, with the console and
// the error console going to temporary files, and its own settings and drive
// status configuration for the parser to fill.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/output/output.h"
#include "stream_text.h"
#include "tape/dsc_config.h"
#include "tape/settings.h"

namespace zv::test {

class CapturedOutput : public ::testing::Test {
protected:
    void SetUp() override { open_fresh(); }
    void TearDown() override { close_captures(); }
    // Starts a further case within one test: fresh captures and records.
    void reset() {
        close_captures();
        open_fresh();
    }

    void open_fresh() {
        console_ = std::tmpfile();
        error_console_ = std::tmpfile();
        ASSERT_NE(console_, nullptr);
        ASSERT_NE(error_console_, nullptr);
        // A fresh start keeps the clock a test set.
        const frontend::LocalTimeSource clock = channels_.local_time;
        channels_ = frontend::OutputChannels{};
        channels_.local_time = clock;
        channels_.console = console_;
        channels_.error_console = error_console_;
        settings_ = frontend::TestSettings{};
        exit_status_ = 1;
        status_config_ = tape::DriveStatusConfig{};
    }
    void close_captures() {
        if (console_ != nullptr) std::fclose(console_);
        if (error_console_ != nullptr) std::fclose(error_console_);
        console_ = nullptr;
        error_console_ = nullptr;
    }

    std::string console() { return stream_text(console_); }
    std::string errors() { return stream_text(error_console_); }

    // Runs a parser on a command line (the program name is added) as the
    // program does: "/dsc" loads into the fixture's drive status
    // configuration. The settings and exit status it ends with are kept.
    int parse(std::vector<std::string> args) {
        args.insert(args.begin(), "zvtape");
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        frontend::OptionParser parser(channels_, [this](const char* label) {
            return tape::load_drive_status_config(status_config_, channels_, label);
        });
        const int result = parser.parse(static_cast<int>(pointers.size()), pointers.data());
        settings_ = parser.settings();
        exit_status_ = parser.exit_status();
        return result;
    }

    std::FILE* console_ = nullptr;
    std::FILE* error_console_ = nullptr;
    frontend::OutputChannels channels_;
    frontend::TestSettings settings_;
    std::uint16_t exit_status_ = 1;
    tape::DriveStatusConfig status_config_;
};

// The same, run in a fresh directory that is the current one meanwhile, for
// the files that the parser and the loaders read from there.
class CapturedOutputInScratchDirectory : public CapturedOutput {
protected:
    void SetUp() override {
        CapturedOutput::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
        CapturedOutput::TearDown();
    }

    std::filesystem::path directory_;
    std::filesystem::path previous_;
};

}  // namespace zv::test
