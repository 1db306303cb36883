// "Is the drive streaming?" end to end: a drive that repositions in one
// interval (examples/repositioning.vbus), and the run whose report and
// summary show where.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zv::test::read_file;

const fs::path EXAMPLE = fs::path(ZV_SOURCE_DIR) / "examples" / "repositioning.vbus";

// The report's lines that start with text, in order.
std::vector<std::string> lines_starting(const std::string& report, const std::string& text) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = report.find("\r\n" + text, at)) != std::string::npos) {
        const std::size_t start = at + 2;
        const std::size_t end = report.find("\r\n", start);
        found.push_back(report.substr(start, end - start));
        at = end;
    }
    return found;
}

TEST(Streaming, TheIntervalWhereTheDriveRepositionedStandsOut) {
    const fs::path directory = zv::test::scratch_directory("repositioning");
    const zv::test::ProcessResult run = zv::test::run_program(
        ZVTAPE_BIN, {"/vbus", EXAMPLE.string(), "/megs", "64", "/sdint", "8", "/health", "/json", "run.json"},
        directory);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string report = read_file(directory / "zvtape.out");

    // Eight intervals a phase, one account line after each rate line, then
    // the phase's own line.
    const std::vector<std::string> accounts = lines_starting(report, "  drive: ");
    ASSERT_EQ(accounts.size(), 18u) << report;
    EXPECT_EQ(accounts[3],
              "  drive: 8.000 MB to the medium (1.0 to 1), 38 m of tape, 3 data sets, 0 retries, "
              "0 medium passes");
    EXPECT_EQ(accounts[8].rfind("  drive: ", 0), 0u);
    EXPECT_NE(accounts[8].find(" m of tape per GB written; intervals above the median by more than half: 4"),
              std::string::npos)
        << accounts[8];
    EXPECT_NE(accounts[17].find(" m of tape per GB read; intervals above the median by more than half: none"),
              std::string::npos)
        << accounts[17];
    EXPECT_NE(report.find("write transfer rate ........................ "), std::string::npos);

    EXPECT_EQ(zv::test::schema_errors(directory / "run.json"), "");
    const json summary = json::parse(read_file(directory / "run.json"));
    const json& write = summary["iterations"][0]["write"];
    EXPECT_EQ(write["drive_account"]["repositioning_intervals"], json::array({4}));
    EXPECT_EQ(write["intervals"][3]["drive_account"]["metres_of_tape"], 38);
    EXPECT_EQ(write["intervals"][0]["drive_account"]["compression_ratio"], 1.0);
    EXPECT_EQ(summary["iterations"][0]["read_compare"]["drive_account"]["repositioning_intervals"], json::array());
    fs::remove_all(directory);
}

// Without "/sdint" (one interval a phase) or without "/health", no page is
// read between the data commands: the report has no account lines.
TEST(Streaming, NoAccountWithoutHealthAndIntervals) {
    const std::vector<std::vector<std::string>> runs = {{"/megs", "16", "/health"}, {"/megs", "16", "/sdint", "8"}};
    for (const std::vector<std::string>& options : runs) {
        const fs::path directory = zv::test::scratch_directory("no_account");
        std::vector<std::string> args = {"/vbus", EXAMPLE.string(), "/cfile", "cdb.txt"};
        args.insert(args.end(), options.begin(), options.end());
        const zv::test::ProcessResult run = zv::test::run_program(ZVTAPE_BIN, args, directory);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_file(directory / "zvtape.out").find("drive: "), std::string::npos) << options.back();
        // No LOG SENSE of the statistics pages between the first WRITE(6)
        // and the last READ(6).
        const std::string commands = read_file(directory / "cdb.txt");
        const std::size_t first = commands.find(" 0a ");
        const std::size_t last = commands.rfind(" 08 ");
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(commands.substr(first, last - first).find(" 4d "), std::string::npos) << options.back();
        fs::remove_all(directory);
    }
}

}  // namespace
