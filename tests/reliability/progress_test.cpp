// The console's progress count ("N MB\r"): on a terminal it shows the whole
// MB moved so far in the interval, also when one command moves more than
// 1 MB or a fraction of a MB; in a log file or a pipe it is not written.
#include <gtest/gtest.h>

#include <signal.h>
#include <chrono>

#include "process.h"

namespace {

using namespace zv::reliability;

// The counts at the start of a line, in the order shown.
std::string progress_counts(const std::string& console) {
    std::string shown;
    std::size_t i = 0;
    while ((i = console.find(" MB\r", i)) != std::string::npos) {
        std::size_t start = i;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(console[start - 1]))) --start;
        const bool line_start = start == 0 || console[start - 1] == '\n' || console[start - 1] == '\r';
        if (line_start && start < i) shown += console.substr(start, i + 4 - start);
        i += 4;
    }
    return shown;
}

TEST(Progress, TerminalShowsWholeMegabytesMoved) {
    struct Case {
        const char* transfer_length;
        const char* megabytes;
        std::vector<int> counts;  // per phase
    };
    // clang-format off
    const Case cases[] = {
        {"0x200000", "8", {2, 4, 6, 8}},
        {"0x18000", "3", {1, 2, 3}},  // 96 KB commands: the 11th, 22nd and 32nd complete a MB
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transfer_length);
        const fs::path directory = scratch_directory("progress");
        TerminalRun run = start_on_terminal(
            directory, {"/vbus", (DATA / "basic.vbus").string(), "/maxtl", c.transfer_length, "/megs", c.megabytes});
        ASSERT_GT(run.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run.pump(100) && std::chrono::steady_clock::now() < deadline) {
        }
        if (!run.ended) ::kill(run.pid, SIGKILL);
        while (run.pump(100)) {
        }
        const CapturedRun result = run.result();
        EXPECT_EQ(result.exit_status, 0) << result.err;
        std::string expected;
        for (int phase = 0; phase < 2; ++phase) {
            for (int count : c.counts) expected += std::to_string(count) + " MB\r";
        }
        EXPECT_EQ(visible_line_ends(progress_counts(result.out)), visible_line_ends(expected));
        EXPECT_EQ(read_file(directory / "zvtape.out").find(" MB\r"), std::string::npos);
        fs::remove_all(directory);
    }
}

TEST(Progress, RedirectedConsoleHasNoCount) {
    const fs::path directory = scratch_directory("progress_redirected");
    const CapturedRun result =
        run_program(directory, {"/vbus", (DATA / "basic.vbus").string(), "/megs", "8", "/sdint", "2"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.find(" MB\r"), std::string::npos);
    EXPECT_NE(result.out.find("read/compare transfer rate"), std::string::npos);
    fs::remove_all(directory);
}

}  // namespace
