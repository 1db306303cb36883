// "/json <file>": the summary of every kind of run ending, each checked
// against the schema in docs/ and for the figures the run reported; the
// report itself stays what it is without the option.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"
#include "sanitized.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::test::read_file;

const fs::path DATA = ZV_TESTDATA_DIR;
const fs::path DSC_FILE = fs::path(ZV_SOURCE_DIR) / "examples" / "zvtape.dsc";
const char* const SUMMARY = "summary.json";

json where(const json& iteration, const json& phase, const json& interval) {
    return json{{"iteration", iteration}, {"phase", phase}, {"interval", interval}};
}

struct SummaryCase {
    const char* name;
    const char* bus;
    std::vector<std::string> options;
    int exit_status;
    std::function<void(const json&)> check;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

void check_completed_with_drive_status(const json& s) {
    EXPECT_EQ(s["outcome"], (json{{"result", "completed"}, {"exit_status", 0}, {"report_complete", true}}));
    // The virtual bus has no device nodes.
    EXPECT_EQ(
        s["drive"],
        (json{{"vendor", "ZENTROVA"}, {"product", "VIRTUAL TAPE"}, {"revision", "1.00"}, {"device_node", nullptr}}));
    EXPECT_EQ(s["settings"]["data_amount_mb"], 2.0);
    EXPECT_EQ(s["settings"]["status_interval_mb"], 1.0);
    EXPECT_EQ(s["settings"]["drive_status_config_loaded"], true);
    EXPECT_EQ(s["plan"]["interval_count"], 2);
    EXPECT_EQ(s["plan"]["commands_per_interval"], 16);
    ASSERT_EQ(s["iterations"].size(), 1u);
    const json& iteration = s["iterations"][0];
    for (const char* phase : {"write", "read_compare"}) {
        SCOPED_TRACE(phase);
        ASSERT_EQ(iteration[phase]["intervals"].size(), 2u);
        EXPECT_EQ(iteration[phase]["completed"], true);
        for (int k = 0; k < 2; ++k) {
            const json& interval = iteration[phase]["intervals"][k];
            EXPECT_EQ(interval["interval"], k + 1);
            EXPECT_EQ(interval["commands"], 16);
            EXPECT_EQ(interval["mb_moved"], 1.0);
            const json& status = interval["drive_status"];
            EXPECT_EQ(status["compression_ratio"], 2.0);
            // Two filemarks and 1024 blocks of 1 KB per interval.
            EXPECT_EQ(status["tape_position"], 2 + 1024 * (k + 1));
            EXPECT_EQ(status["read_write_retry_counter"], 3);
            EXPECT_EQ(status["tracking_retry_counter"], 1);
        }
    }
    EXPECT_NEAR(iteration["write"]["intervals"][0]["drive_status"]["rwr_percentage"].get<double>(), 0.4, 0.05);
    EXPECT_NEAR(iteration["read_compare"]["intervals"][1]["drive_status"]["ecc_percentage"].get<double>(), 0.1, 0.05);
    EXPECT_EQ(iteration["rwr"]["verdict"], "passed");
    EXPECT_NEAR(iteration["rwr"]["max_percentage"].get<double>(), 0.4, 0.05);
    EXPECT_EQ(iteration["ecc"]["verdict"], "passed");
    EXPECT_LE(s["start_time"].get<std::string>(), s["end_time"].get<std::string>());
}

void check_end_of_medium(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "completed");
    const json& write = s["iterations"][0]["write"];
    EXPECT_EQ(write["end_of_medium"], true);
    EXPECT_EQ(write["at_filemarks"], false);
    ASSERT_EQ(write["intervals"].size(), 2u);
    EXPECT_EQ(write["intervals"][0]["end_of_medium"], false);
    const json& last_write = write["intervals"][1];
    EXPECT_EQ(last_write["end_of_medium"], true);
    EXPECT_EQ(last_write["commands_planned"], 16);
    EXPECT_EQ(last_write["commands"], 5);
    EXPECT_EQ(last_write["mb_planned"], 1.0);
    EXPECT_EQ(last_write["mb_moved"], 0.3125);
    EXPECT_EQ(last_write["drive_status"], json::object());
    // The read/compare phase meets blank check right after the 21 records.
    const json& read = s["iterations"][0]["read_compare"];
    EXPECT_EQ(read["blank_check"], true);
    ASSERT_EQ(read["intervals"].size(), 2u);
    EXPECT_EQ(read["intervals"][0]["blank_check"], false);
    EXPECT_EQ(read["intervals"][1]["blank_check"], true);
    EXPECT_EQ(read["intervals"][1]["commands"], 6);
}

void check_write_fails(const json& s) {
    const json& outcome = s["outcome"];
    EXPECT_EQ(outcome["result"], "failed");
    EXPECT_EQ(outcome["exit_status"], 1);
    EXPECT_EQ(outcome["where"], where(1, "write", 1));
    const json& command = outcome["command"];
    // WRITE(6), fixed blocks, 64 blocks of 1 KB.
    EXPECT_EQ(command["cdb"], (json{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(command["srb_status"], 0);
    EXPECT_EQ(command["error_code"], 0);
    EXPECT_EQ(command["target_status"], 2);
    // Fixed-format auto-sense: MEDIUM ERROR, 0Ch/00h, and decoded.
    EXPECT_EQ(command["sense"], (json{0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command["sense_key"], 3);
    EXPECT_EQ(command["sense_key_text"], "Medium Error");
    EXPECT_EQ(command["asc"], 0x0C);
    EXPECT_EQ(command["ascq"], 0x00);
    EXPECT_EQ(command["asc_ascq_text"], "Write error");
    EXPECT_EQ(s["iterations"][0]["write"]["completed"], false);
    EXPECT_FALSE(s["iterations"][0].contains("read_compare"));
}

void check_read_call_fails(const json& s) {
    const json& outcome = s["outcome"];
    EXPECT_EQ(outcome["result"], "failed");
    EXPECT_EQ(outcome["where"], where(1, "read_compare", 1));
    const json& command = outcome["command"];
    EXPECT_EQ(command["cdb"], (json{0x08, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(command["srb_status"], 0xFF);
    EXPECT_EQ(command["error_code"], 1117);
    EXPECT_EQ(command["target_status"], 0);
    EXPECT_EQ(command["sense"], json::array());
    // The device never answered: nothing to decode.
    for (const char* field : {"sense_key", "sense_key_text", "asc", "ascq", "asc_ascq_text"}) {
        EXPECT_TRUE(command.contains(field)) << field;
        EXPECT_EQ(command[field], nullptr) << field;
    }
    EXPECT_EQ(s["iterations"][0]["write"]["completed"], true);
    EXPECT_EQ(s["iterations"][0]["read_compare"]["completed"], false);
}

void check_unknown_target(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "failed");
    EXPECT_EQ(s["outcome"]["where"], where(nullptr, nullptr, nullptr));
    // The TEST UNIT READY that found no device: no CDB reached one.
    EXPECT_EQ(s["outcome"]["command"]["cdb"], nullptr);
    EXPECT_EQ(s["outcome"]["command"]["srb_status"], 0x11);
    EXPECT_EQ(s["drive"], nullptr);
    EXPECT_EQ(s["plan"], nullptr);
    EXPECT_EQ(s["iterations"], json::array());
    EXPECT_EQ(s["settings"]["target_id"], 5);
}

void check_miscompare(const json& s) {
    EXPECT_EQ(s["outcome"], (json{{"result", "miscompare"},
                                  {"exit_status", 1},
                                  {"where", where(1, "read_compare", 1)},
                                  {"command", 3},
                                  {"offset", 9},
                                  {"report_complete", true}}));
    EXPECT_EQ(s["settings"]["dump_bytes"], nullptr);
}

void check_miscompare_in_iteration_2(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "miscompare");
    // Two READ(6) per iteration: the 3rd one is the first of iteration 2.
    EXPECT_EQ(s["outcome"]["where"], where(2, "read_compare", 1));
    EXPECT_EQ(s["outcome"]["command"], 1);
    EXPECT_EQ(s["outcome"]["offset"], 9);
    ASSERT_EQ(s["iterations"].size(), 2u);
    EXPECT_EQ(s["iterations"][0]["read_compare"]["completed"], true);
    EXPECT_EQ(s["settings"]["iterations"], 3);
}

void check_health_completed(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "completed");
    const json& health = s["health"];
    EXPECT_EQ(health["before"]["serial"], "HU1234ABCD");
    EXPECT_EQ(health["before"]["block_limits"], (json{{"min", 1}, {"max", 0xFFFFFF}}));
    EXPECT_EQ(health["before"]["log_pages"], (json{0x00, 0x02, 0x03, 0x0C, 0x14, 0x17, 0x1B, 0x2E, 0x30, 0x31}));
    EXPECT_EQ(health["before"]["compression"], (json{{"capable", true}, {"enabled", true}}));
    EXPECT_EQ(health["before"]["tapealert"],
              (json::array({{{"flag", 19}, {"name", "Nearing media life"}, {"severity", "information"}}})));
    // Raised by the 10th WRITE(6); reading the flags before cleared flag 19.
    EXPECT_EQ(health["after"]["tapealert"],
              (json::array({{{"flag", 20}, {"name", "Clean now"}, {"severity", "critical"}}})));
    EXPECT_EQ(health["critical_flag_after"], true);
    EXPECT_EQ(health["difference"]["write_errors"]["rewritten_or_reread"], 10);
    EXPECT_EQ(health["difference"]["read_errors"]["total_corrected"], 5);
    EXPECT_EQ(health["difference"]["write_errors"]["bytes_processed"], 1048576);
    EXPECT_EQ(health["difference"]["sequential"]["bytes_to_medium"], 524288);
    EXPECT_EQ(health["difference"]["compression_ratio"], 2.0);
    // The statistics pages count the same data: 1 MB from the host, half of
    // it to the medium.
    EXPECT_EQ(health["difference"]["data_compression"]["mb_from_host"], 1);
    EXPECT_EQ(health["difference"]["data_compression"]["bytes_from_host"], 48576);
    EXPECT_EQ(health["after"]["data_compression"]["write_ratio_percent"], 200);
    EXPECT_EQ(health["difference"]["cartridge_used_mb"], 0);  // 524288 bytes: under one MB of 10^6
}

void check_health_without_log_pages(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "completed");
    for (const char* side : {"before", "after"}) {
        const json& snapshot = s["health"][side];
        EXPECT_EQ(snapshot["answered"], true) << side;
        EXPECT_EQ(snapshot["serial"], "ZV00000200") << side;
        for (const char* page : {"log_pages", "tapealert", "write_errors", "read_errors", "sequential"})
            EXPECT_TRUE(snapshot[page].is_null()) << side << " " << page;
    }
    EXPECT_TRUE(s["health"]["difference"]["compression_ratio"].is_null());
    EXPECT_EQ(s["health"]["critical_flag_after"], false);
}

void check_health_after_failed_write(const json& s) {
    // The command that ended the test, not the last one of the health section.
    EXPECT_EQ(s["outcome"]["command"]["cdb"], (json{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(s["outcome"]["command"]["sense_key"], 3);
    const json& health = s["health"];
    EXPECT_EQ(health["after"]["tapealert"].size(), 2u);
    EXPECT_EQ(health["difference"]["write_errors"]["uncorrected"], 1);
    EXPECT_EQ(health["critical_flag_after"], true);
}

void check_no_health(const json& s) { EXPECT_TRUE(s["health"].is_null()); }

// The drive answered the 3rd WRITE(6) GOOD but took none of it: the report
// names that WRITE, and so does the summary.
void check_good_write_not_taken(const json& s) {
    const json& outcome = s["outcome"];
    EXPECT_EQ(outcome["result"], "failed");
    EXPECT_EQ(outcome["where"], where(1, "write", 1));
    const json& command = outcome["command"];
    EXPECT_EQ(command["cdb"], (json{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(command["srb_status"], 0);
    EXPECT_EQ(command["target_status"], 0);
    EXPECT_EQ(command["sense"], json::array());
    EXPECT_EQ(command["sense_key"], nullptr);
}

// The health section's LOG SENSE failed (no log pages), then the run ended
// before its first data command without any drive command failing.
void check_no_command_after_health(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "failed");
    EXPECT_EQ(s["outcome"]["command"], nullptr);
    EXPECT_EQ(s["health"]["before"]["log_pages"], nullptr);
    EXPECT_EQ(s["iterations"], json::array());
}

// Start-up's target check gives up on a failed INQUIRY without a status
// block: that INQUIRY ended the run.
void check_inquiry_fails(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "failed");
    EXPECT_EQ(s["drive"], nullptr);
    const json& command = s["outcome"]["command"];
    EXPECT_EQ(command["cdb"], (json{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(command["sense_key"], 4);
    EXPECT_EQ(command["asc"], 0x44);
}

// Descriptor-format sense: the bytes as they came, decoded as fixed format is.
void check_write_fails_with_descriptor_sense(const json& s) {
    const json& command = s["outcome"]["command"];
    EXPECT_EQ(command["cdb"], (json{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(command["sense"], (json{0x72, 0x03, 0x0C, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(command["sense_key"], 3);
    EXPECT_EQ(command["sense_key_text"], "Medium Error");
    EXPECT_EQ(command["asc"], 0x0C);
    EXPECT_EQ(command["ascq"], 0x00);
    EXPECT_EQ(command["asc_ascq_text"], "Write error");
}

// The settings show the block size, transfer length and amount in force as
// far as the run fixed them: the drive's block size for "/lbsize ms" (also
// when it is refused), and the plan's cuts (also when the plan is refused).
struct InForce {
    std::uint32_t block_size;
    std::uint32_t length;
    double amount_mb;
};

void check_in_force(const json& s, const InForce& expected, const char* result) {
    EXPECT_EQ(s["outcome"]["result"], result);
    EXPECT_EQ(s["settings"]["logical_block_size"], expected.block_size);
    EXPECT_EQ(s["settings"]["max_transfer_length"], expected.length);
    EXPECT_EQ(s["settings"]["data_amount_mb"], expected.amount_mb);
}

void check_drive_block_size_refused(const json& s) {
    check_in_force(s, {0x40000, 0x10000, 1.0}, "failed");
    EXPECT_EQ(s["settings"]["block_size_from_mode_sense"], true);
    EXPECT_EQ(s["plan"], nullptr);
}

void check_drive_block_size_past_the_cdb_field(const json& s) {
    // 0x3000001 bytes cut to 0x3000000: 0x1000000 blocks of 3 bytes.
    check_in_force(s, {3, 0x3000000, 1.0}, "failed");
    EXPECT_EQ(s["plan"], nullptr);
}

void check_cut_length_then_too_many_commands(const json& s) {
    check_in_force(s, {0x400, 0x400, 5000000.0}, "failed");
    EXPECT_EQ(s["plan"], nullptr);
}

void check_length_and_amount_cut(const json& s) {
    // 100000 bytes cut to 97 blocks; 3 MB to 3 intervals of 10 commands.
    check_in_force(s, {0x400, 99328, 30 * 99328 / 1048576.0}, "completed");
    EXPECT_EQ(s["plan"]["interval_count"], 3);
    EXPECT_EQ(s["plan"]["commands_per_interval"], 10);
}

void check_compressible_pattern(const json& s) {
    EXPECT_EQ(s["outcome"]["result"], "completed");
    EXPECT_EQ(s["settings"]["data_pattern"], "compressible");
    EXPECT_EQ(s["settings"]["compressible_ratio"], 2.5);
}

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, ValidAndTellsHowTheRunEnded) {
    const SummaryCase& c = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string(c.name) + "_json");
    const fs::path plain = zv::test::scratch_directory(std::string(c.name) + "_plain");
    for (const fs::path& d : {directory, plain}) fs::copy_file(DSC_FILE, d / "zvtape.dsc");
    std::vector<std::string> args = {"/vbus", (DATA / c.bus).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const zv::test::ProcessResult without = zv::test::run_program(ZVTAPE_BIN, args, plain);
    args.insert(args.end(), {"/json", SUMMARY});
    const zv::test::ProcessResult with = zv::test::run_program(ZVTAPE_BIN, args, directory);

    EXPECT_EQ(with.exit_status, c.exit_status) << with.err;
    EXPECT_EQ(with.err, without.err);
    // The report does not change with the option.
    EXPECT_EQ(zv::test::mask_variable_fields(read_file(directory / "zvtape.out")),
              zv::test::mask_variable_fields(read_file(plain / "zvtape.out")));

    // The temporary file is gone: only the summary is left beside the report.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{SUMMARY, "zvtape.dsc", "zvtape.out"}));

    const fs::path summary = directory / SUMMARY;
    EXPECT_EQ(zv::test::schema_errors(summary), "");
    const json document = json::parse(read_file(summary), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    EXPECT_EQ(document["program"], "zvtape");
    EXPECT_EQ(document["version"], "1.57");
    EXPECT_EQ(document["outcome"]["exit_status"], c.exit_status);
    c.check(document);
    fs::remove_all(directory);
    fs::remove_all(plain);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runs, SummaryTest,
    ::testing::Values(
        SummaryCase{"completed", "drive_status.vbus", {"/megs", "2", "/sdint", "1", "/dsc", "VIRTUAL"}, 0,
                    check_completed_with_drive_status},
        SummaryCase{"end_of_medium", "eom.vbus", {"/megs", "4", "/sdint", "1"}, 0, check_end_of_medium},
        SummaryCase{"write_fails", "write_fails.vbus", {"/megs", "1"}, 1, check_write_fails},
        SummaryCase{"read_call_fails", "read_call_fails.vbus", {"/megs", "1"}, 1, check_read_call_fails},
        SummaryCase{"unknown_target", "basic.vbus", {"/tid", "5"}, 1, check_unknown_target},
        SummaryCase{"miscompare", "miscompare.vbus", {"/megs", "1"}, 1, check_miscompare},
        SummaryCase{"miscompare_iteration_2", "miscompare.vbus", {"/megs", "1", "/maxtl", "0x80000", "/loop", "3"}, 1,
                    check_miscompare_in_iteration_2},
        SummaryCase{"health", "health.vbus", {"/megs", "1", "/health"}, 0, check_health_completed},
        SummaryCase{"health_no_log_pages", "health_no_log_pages.vbus", {"/megs", "1", "/health"}, 0,
                    check_health_without_log_pages},
        SummaryCase{"health_write_fails", "health_write_fails.vbus", {"/megs", "1", "/health"}, 1,
                    check_health_after_failed_write},
        SummaryCase{"no_health", "basic.vbus", {"/megs", "1"}, 0, check_no_health},
        SummaryCase{"compressible_pattern", "basic.vbus", {"/megs", "1", "/dcomp", "2.5"}, 0,
                    check_compressible_pattern},
        SummaryCase{"good_write_not_taken", "write_residual.vbus", {"/megs", "1"}, 1, check_good_write_not_taken},
        SummaryCase{"health_then_plan_fails", "health_no_log_pages.vbus",
                    {"/health", "/megs", "5000000", "/maxtl", "0x400"}, 1, check_no_command_after_health},
        SummaryCase{"health_then_pattern_file_missing", "health_no_log_pages.vbus",
                    {"/health", "/megs", "1", "/dfile", "missing.bin"}, 1, check_no_command_after_health},
        SummaryCase{"inquiry_fails", "inquiry_fails.vbus", {"/megs", "1"}, 1, check_inquiry_fails},
        SummaryCase{"drive_block_size_refused", "block_0x40000.vbus", {"/megs", "1", "/lbsize", "ms"}, 1,
                    check_drive_block_size_refused},
        SummaryCase{"drive_block_size_past_the_cdb_field", "block_3.vbus",
                    {"/megs", "1", "/lbsize", "ms", "/maxtl", "0x3000001"}, 1,
                    check_drive_block_size_past_the_cdb_field},
        SummaryCase{"cut_length_then_too_many_commands", "basic.vbus",
                    {"/megs", "5000000", "/maxtl", "0x401"}, 1, check_cut_length_then_too_many_commands},
        SummaryCase{"length_and_amount_cut", "basic.vbus", {"/megs", "3", "/maxtl", "100000", "/sdint", "1"}, 0,
                    check_length_and_amount_cut},
        SummaryCase{"write_fails_descriptor_sense", "write_fails_descriptor_sense.vbus", {"/megs", "1"}, 1,
                    check_write_fails_with_descriptor_sense}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });
// clang-format on

// Ctrl-C while writing: the clean-up runs, then the summary says where the
// run stood.
TEST(Summary, InterruptedRun) {
    const fs::path directory = zv::test::scratch_directory("interrupted");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string bus = (DATA / "slow.vbus").string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(ZVTAPE_BIN, ZVTAPE_BIN, "/vbus", bus.c_str(), "/megs", "64", "/json", SUMMARY,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string console;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t count = ::read(out[0], buffer, sizeof buffer);
            if (count <= 0) break;
            console.append(buffer, static_cast<std::size_t>(count));
        }
        // Break once the transfer is under way: the filemarks come right
        // before it, and a few 20 ms commands later it is.
        if (!interrupted && console.find("writing two filemarks") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(pid, SIGINT);
            interrupted = true;
        }
    }
    if (!interrupted) ::kill(pid, SIGKILL);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(interrupted) << console;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    const fs::path summary = directory / SUMMARY;
    ASSERT_TRUE(fs::exists(summary));
    EXPECT_EQ(zv::test::schema_errors(summary), "");
    const json document = json::parse(read_file(summary), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    EXPECT_EQ(document["outcome"], (json{{"result", "interrupted"},
                                         {"exit_status", 1},
                                         {"where", where(1, "write", 1)},
                                         {"report_complete", true}}));
    EXPECT_EQ(document["drive"]["product"], "VIRTUAL TAPE");
    // The interval in progress was never reported.
    EXPECT_EQ(document["iterations"][0]["write"]["intervals"], json::array());
    fs::remove_all(directory);
}

// A summary that cannot be written turns a good run into a failed one: a
// script must not take a missing summary for success.
TEST(Summary, UnwritableFileFailsTheRun) {
    const fs::path directory = zv::test::scratch_directory("unwritable");
    const zv::test::ProcessResult result = zv::test::run_program(
        ZVTAPE_BIN, {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1", "/json", "missing/summary.json"},
        directory);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "ERROR: unable to write JSON summary file \"missing/summary.json\"\n");
    EXPECT_NE(read_file(directory / "zvtape.out").find("read/compare transfer rate"), std::string::npos);
    fs::remove_all(directory);
}

// What arrives at a stream target while zvtape runs: a FIFO's or a pipe's
// read end (non-blocking), or the first connection to a listening socket;
// fd -1: nothing is read. also_close: a descriptor the run needs open.
class Receiver {
public:
    Receiver(int fd, bool listening, int also_close = -1) : fd_(fd), also_close_(also_close) {
        if (fd_ >= 0) thread_ = std::thread([this, listening] { receive(listening); });
    }
    ~Receiver() {
        stop();
        if (fd_ >= 0) ::close(fd_);
        if (also_close_ >= 0) ::close(also_close_);
    }
    // After the run: everything written, the writer is gone or never came.
    std::string stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return text_;
    }

private:
    void receive(bool listening) {
        int from = fd_;
        for (;;) {
            // Read before the poll: what came before the run ended is still read.
            const bool last = done_;
            pollfd ready{from, POLLIN, 0};
            if (::poll(&ready, 1, last ? 0 : 50) <= 0) {
                if (last) break;
                continue;
            }
            if (listening && from == fd_) {
                from = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (from < 0) return;
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(from, buffer, sizeof buffer);
            if (count > 0) {
                text_.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EAGAIN) {
                break;
            }
        }
        if (from != fd_) ::close(from);
    }

    int fd_;
    int also_close_;
    std::atomic<bool> done_{false};
    std::string text_;
    std::thread thread_;
};

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

fs::file_type type_of(const fs::path& path) { return fs::symlink_status(path).type(); }

// A whole summary of the completed run, valid against the schema.
void expect_summary(const std::string& text) {
    const fs::path directory = zv::test::scratch_directory("received");
    zv::test::write_file(directory / SUMMARY, text);
    EXPECT_EQ(zv::test::schema_errors(directory / SUMMARY), "") << text;
    fs::remove_all(directory);
    const json document = json::parse(text, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << text;
    EXPECT_EQ(document["outcome"]["result"], "completed");
}

struct TargetCase {
    const char* name;
    // Makes what "/json" names in the directory and returns the name ("":
    // this machine cannot make it); a stream target gets its receiver.
    std::function<std::string(const fs::path&, std::unique_ptr<Receiver>&)> prepare;
    int exit_status;
    // received: what the receiver got, or else the standard output.
    std::function<void(const fs::path&, const std::string& received)> check;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

std::string make_fifo(const fs::path& directory) {
    return ::mkfifo((directory / "summary.fifo").c_str(), 0644) == 0 ? "summary.fifo" : "";
}

std::string make_node(const fs::path& directory, mode_t type, dev_t device) {
    // Needs root (CAP_MKNOD): skipped elsewhere.
    return ::mknod((directory / "summary.node").c_str(), type | 0666, device) == 0 ? "summary.node" : "";
}

// clang-format off
const std::vector<TargetCase> TARGETS = {
    {"symlink_to_file",
     [](const fs::path& d, std::unique_ptr<Receiver>&) {
         zv::test::write_file(d / "real.json", "old");
         fs::permissions(d / "real.json", fs::perms(0604));
         fs::create_symlink("real.json", d / "link.json");
         return std::string("link.json");
     },
     0,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / "link.json"), fs::file_type::symlink);
         EXPECT_EQ(fs::read_symlink(d / "link.json"), "real.json");
         EXPECT_EQ(type_of(d / "real.json"), fs::file_type::regular);
         expect_summary(read_file(d / "real.json"));
         // A new file under the old name, with the old one's mode.
         EXPECT_EQ(fs::status(d / "real.json").permissions(), fs::perms(0604));
         EXPECT_EQ(names_in(d), (std::vector<std::string>{"link.json", "real.json", "zvtape.out"}));
     }},
    {"dangling_symlink",
     [](const fs::path& d, std::unique_ptr<Receiver>&) {
         fs::create_directory(d / "results");
         fs::create_symlink("results/run.json", d / "link.json");
         return std::string("link.json");
     },
     0,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / "link.json"), fs::file_type::symlink);
         expect_summary(read_file(d / "results" / "run.json"));
         EXPECT_EQ(names_in(d / "results"), (std::vector<std::string>{"run.json"}));
     }},
    // Another user's read-only file: as root, it stays that user's.
    {"read_only_file",
     [](const fs::path& d, std::unique_ptr<Receiver>&) {
         zv::test::write_file(d / SUMMARY, "old");
         fs::permissions(d / SUMMARY, fs::perms(0444));
         if (::geteuid() == 0 && ::chown((d / SUMMARY).c_str(), 65534, 65534) != 0) return std::string();
         return std::string(SUMMARY);
     },
     0,
     [](const fs::path& d, const std::string&) {
         expect_summary(read_file(d / SUMMARY));
         EXPECT_EQ(fs::status(d / SUMMARY).permissions(), fs::perms(0444));
         struct stat status {};
         ASSERT_EQ(::stat((d / SUMMARY).c_str(), &status), 0);
         if (::geteuid() == 0) {
             EXPECT_EQ(status.st_uid, 65534u);
         }
     }},
    {"name_of_250_characters",
     [](const fs::path&, std::unique_ptr<Receiver>&) { return std::string(245, 'n') + ".json"; },
     0,
     [](const fs::path& d, const std::string&) {
         const std::string name = std::string(245, 'n') + ".json";
         expect_summary(read_file(d / name));
         EXPECT_EQ(names_in(d), (std::vector<std::string>{name, "zvtape.out"}));
     }},
    {"fifo_with_reader",
     [](const fs::path& d, std::unique_ptr<Receiver>& receiver) {
         std::string name = make_fifo(d);
         if (name.empty()) return name;
         receiver = std::make_unique<Receiver>(::open((d / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), false);
         return name;
     },
     0,
     [](const fs::path& d, const std::string& received) {
         EXPECT_EQ(type_of(d / "summary.fifo"), fs::file_type::fifo);
         expect_summary(received);
     }},
    // A reader that never comes: zvtape gives up after a while.
    {"fifo_without_reader", [](const fs::path& d, std::unique_ptr<Receiver>&) { return make_fifo(d); }, 1,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / "summary.fifo"), fs::file_type::fifo);
     }},
    {"socket",
     [](const fs::path& d, std::unique_ptr<Receiver>& receiver) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (d / "summary.sock").string();
         if (fd < 0 || path.size() >= sizeof address.sun_path) return std::string();
         std::strcpy(address.sun_path, path.c_str());
         if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
             ::close(fd);
             return std::string();
         }
         receiver = std::make_unique<Receiver>(fd, true);
         return std::string("summary.sock");
     },
     0,
     [](const fs::path& d, const std::string& received) {
         EXPECT_EQ(type_of(d / "summary.sock"), fs::file_type::socket);
         expect_summary(received);
     }},
    // What a shell's ">(jq .)" passes: the write end of a pipe, inherited.
    {"pipe_descriptor",
     [](const fs::path&, std::unique_ptr<Receiver>& receiver) {
         int ends[2];
         if (::pipe(ends) != 0) return std::string();
         ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
         ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
         receiver = std::make_unique<Receiver>(ends[0], false, ends[1]);
         return "/dev/fd/" + std::to_string(ends[1]);
     },
     0, [](const fs::path&, const std::string& received) { expect_summary(received); }},
    // The reader is gone before the summary comes: an error, not SIGPIPE.
    {"pipe_without_reader",
     [](const fs::path&, std::unique_ptr<Receiver>& receiver) {
         int ends[2];
         if (::pipe(ends) != 0) return std::string();
         ::close(ends[0]);
         receiver = std::make_unique<Receiver>(-1, false, ends[1]);
         return "/dev/fd/" + std::to_string(ends[1]);
     },
     1, [](const fs::path&, const std::string&) {}},
    // The summary follows the console output on standard output (a file
    // here); the link and the file stay.
    {"link_to_standard_output",
     [](const fs::path& d, std::unique_ptr<Receiver>&) {
         fs::create_symlink("/dev/stdout", d / "stdout.json");
         return std::string("stdout.json");
     },
     0,
     [](const fs::path& d, const std::string& out) {
         EXPECT_EQ(type_of(d / "stdout.json"), fs::file_type::symlink);
         const std::size_t start = out.find("{\n  \"program\"");
         ASSERT_NE(start, std::string::npos) << out;
         EXPECT_NE(out.find("read/compare transfer rate"), std::string::npos);
         EXPECT_LT(out.find("read/compare transfer rate"), start);
         expect_summary(out.substr(start));
     }},
    {"character_device",
     [](const fs::path& d, std::unique_ptr<Receiver>&) { return make_node(d, S_IFCHR, makedev(1, 3)); }, 0,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / "summary.node"), fs::file_type::character);
     }},
    {"directory",
     [](const fs::path& d, std::unique_ptr<Receiver>&) {
         fs::create_directory(d / SUMMARY);
         return std::string(SUMMARY);
     },
     1,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / SUMMARY), fs::file_type::directory);
         EXPECT_TRUE(fs::is_empty(d / SUMMARY));
     }},
    // Major 240 is set aside for local use: no driver behind it.
    {"block_device",
     [](const fs::path& d, std::unique_ptr<Receiver>&) { return make_node(d, S_IFBLK, makedev(240, 0)); }, 1,
     [](const fs::path& d, const std::string&) {
         EXPECT_EQ(type_of(d / "summary.node"), fs::file_type::block);
     }},
};
// clang-format on

class SummaryTargetTest : public ::testing::TestWithParam<TargetCase> {};

// "/json" writes what its path names and replaces nothing but a regular
// file: a link stays a link, a stream is written, anything else is refused.
TEST_P(SummaryTargetTest, WrittenWithoutReplacingWhatIsNotARegularFile) {
    const TargetCase& c = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string("target_") + c.name);
    std::unique_ptr<Receiver> receiver;
    const std::string target = c.prepare(directory, receiver);
    if (target.empty()) GTEST_SKIP() << "cannot make " << c.name << " here";
    const zv::test::ProcessResult result = zv::test::run_program(
        ZVTAPE_BIN, {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1", "/json", target}, directory);
    const std::string received = receiver ? receiver->stop() : result.out;
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(result.err, c.exit_status == 0 ? "" : "ERROR: unable to write JSON summary file \"" + target + "\"\n");
    c.check(directory, received);
    receiver.reset();
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Targets, SummaryTargetTest, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

using zv::test::SANITIZED;

// Peak resident memory of a zvtape run in KB, 0 unless it ended with 0.
// The child's peak also counts the test program's own pages at the fork:
// that can only hide growth of zvtape's, never add to it.
long peak_memory_kb(const std::vector<std::string>& args, const fs::path& directory) {
    std::vector<std::string> storage = {ZVTAPE_BIN};
    storage.insert(storage.end(), args.begin(), args.end());
    const std::vector<char*> argv = zv::test::argument_pointers(storage);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (::chdir(directory.c_str()) != 0 || null_fd < 0) ::_exit(127);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execv(ZVTAPE_BIN, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : 0;
}

// The summary keeps a small record per interval, not the JSON of the whole
// run: 4 GB with an interval per MB, 8192 intervals, may add at most 300
// bytes each to the peak (it was 1.7 KB).
TEST(Summary, MemoryPerIntervalStaysSmall) {
    if (SANITIZED) GTEST_SKIP() << "built with the address sanitizer";
    const fs::path directory = zv::test::scratch_directory("memory");
    zv::test::write_file(directory / "large.vbus", "adapter 0\nbus 0\ndevice 0:0:2:0 tape capacity_mb 8192\n");
    const std::vector<std::string> run = {"/vbus", "large.vbus", "/megs", "4096", "/maxtl", "0x10000", "/sdint", "1"};
    std::vector<std::string> with_summary = run;
    with_summary.insert(with_summary.end(), {"/json", SUMMARY});
    const long without_kb = peak_memory_kb(run, directory);
    const long with_kb = peak_memory_kb(with_summary, directory);
    ASSERT_GT(without_kb, 0);
    ASSERT_GT(with_kb, 0);
    const json document = json::parse(read_file(directory / SUMMARY), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    ASSERT_EQ(document["iterations"][0]["read_compare"]["intervals"].size(), 4096u);
    constexpr long INTERVALS = 2L * 4096;
    EXPECT_LE((with_kb - without_kb) * 1024, 300L * INTERVALS)
        << "peak " << with_kb << " KB with the summary, " << without_kb << " KB without";
    fs::remove_all(directory);
}

using Breaks = std::vector<std::pair<const char*, std::function<void(json&)>>>;

// The summary of a run on the bus, then each break of it, checked against the
// schema: the run's own must pass, every broken one must fail.
void expect_breaks_rejected(const char* bus, int exit_status, const Breaks& breaks) {
    const fs::path directory = zv::test::scratch_directory(std::string("schema_") + bus);
    const zv::test::ProcessResult run =
        zv::test::run_program(ZVTAPE_BIN, {"/vbus", (DATA / bus).string(), "/megs", "1", "/json", SUMMARY}, directory);
    ASSERT_EQ(run.exit_status, exit_status) << run.err;
    const json good = json::parse(read_file(directory / SUMMARY));
    ASSERT_EQ(zv::test::schema_errors(directory / SUMMARY), "");
    for (const auto& [name, change] : breaks) {
        json broken = good;
        change(broken);
        const fs::path file = directory / "broken.json";
        zv::test::write_file(file, broken.dump(2));
        EXPECT_NE(zv::test::schema_errors(file), "") << name;
    }
    fs::remove_all(directory);
}

// The schema is not a formality: summaries that break its rules fail.
TEST(Summary, SchemaRejectsInconsistentSummaries) {
    expect_breaks_rejected(
        "basic.vbus", 0,
        {
            {"completed with exit status 1", [](json& s) { s["outcome"]["exit_status"] = 1; }},
            {"completed with an incomplete report", [](json& s) { s["outcome"]["report_complete"] = false; }},
            {"outcome without report state", [](json& s) { s["outcome"].erase("report_complete"); }},
            {"miscompare without offset",
             [](json& s) {
                 s["outcome"] = {{"result", "miscompare"}, {"exit_status", 1}, {"command", 1}};
             }},
            {"time without offset from UTC", [](json& s) { s["end_time"] = "2026-03-07T13:05:00"; }},
            {"unknown phase in an interval",
             [](json& s) { s["iterations"][0]["write"]["intervals"][0]["blank_check"] = false; }},
            {"settings field missing", [](json& s) { s["settings"].erase("max_transfer_length"); }},
        });
}

// A failed command's decoded sense: a number and its text come together.
TEST(Summary, SchemaRejectsInconsistentDecodedSense) {
    expect_breaks_rejected(
        "write_fails.vbus", 1,
        {
            {"decoded field missing", [](json& s) { s["outcome"]["command"].erase("asc_ascq_text"); }},
            {"sense key above 15", [](json& s) { s["outcome"]["command"]["sense_key"] = 16; }},
            {"sense key without its text", [](json& s) { s["outcome"]["command"]["sense_key_text"] = nullptr; }},
            {"sense key text without a key", [](json& s) { s["outcome"]["command"]["sense_key"] = nullptr; }},
            {"ASC without ASCQ", [](json& s) { s["outcome"]["command"]["ascq"] = nullptr; }},
            {"ASC/ASCQ text without ASC",
             [](json& s) {
                 s["outcome"]["command"]["asc"] = nullptr;
                 s["outcome"]["command"]["ascq"] = nullptr;
             }},
        });
}

}  // namespace
