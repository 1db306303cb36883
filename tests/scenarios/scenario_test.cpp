// Whole runs of zvtape on virtual bus fixtures. Each run's output file is
// compared with an expected file written from the report formats (LF line
// ends there; the report has CR LF), with date, time, seconds and rates
// masked.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_zvtape.h"

namespace {

namespace fs = std::filesystem;
using zv::test::mask_variable_fields;
using zv::test::read_file;
using zv::test::visible_line_ends;
using zv::test::with_crlf;

const fs::path DATA = ZV_TESTDATA_DIR;
// The drive status entry "VIRTUAL" for the emulated drive.
const fs::path DSC_FILE = fs::path(ZV_SOURCE_DIR) / "examples" / "zvtape.dsc";

struct Scenario {
    const char* name;  // expected output: data/<name>.out
    const char* bus;   // fixture in data/
    std::vector<std::string> options;
    int exit_status;
    std::vector<fs::path> inputs;    // files copied into the working directory
    const char* cdb_list = nullptr;  // expected CDB list in data/, written as "cdb.txt"
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, ReportAndExitStatus) {
    const Scenario& s = GetParam();
    const fs::path directory = zv::test::scratch_directory(s.name);
    for (const fs::path& input : s.inputs) fs::copy_file(input, directory / input.filename());
    std::vector<std::string> args = {"/vbus", (DATA / s.bus).string()};
    args.insert(args.end(), s.options.begin(), s.options.end());

    const zv::test::CapturedRun result = zv::test::run_zvtape(directory, args);

    EXPECT_EQ(result.exit_status, s.exit_status) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string report = read_file(directory / "zvtape.out");
    const std::string expected = with_crlf(read_file(DATA / (std::string(s.name) + ".out")));
    EXPECT_EQ(visible_line_ends(mask_variable_fields(report)), visible_line_ends(expected));

    // The console holds the same report, plus the output file line, which
    // the file never gets. On a file (not a terminal) it has no progress count.
    const std::string file_line = "output file = \"zvtape.out\"\r\n";
    std::string console = result.out;
    const std::size_t at = console.find(file_line);
    ASSERT_NE(at, std::string::npos);
    console.erase(at, file_line.size());
    EXPECT_EQ(visible_line_ends(console), visible_line_ends(report));
    EXPECT_EQ(report.find("output file ="), std::string::npos);

    if (s.cdb_list != nullptr) {
        EXPECT_EQ(visible_line_ends(read_file(directory / "cdb.txt")),
                  visible_line_ends(with_crlf(read_file(DATA / s.cdb_list))));
    }
    fs::remove_all(directory);
}

const std::vector<std::string> ONE_MB = {"/megs", "1"};

std::vector<std::string> one_mb_and(std::vector<std::string> more) {
    more.insert(more.begin(), ONE_MB.begin(), ONE_MB.end());
    return more;
}

// clang-format off
const std::vector<Scenario> SCENARIOS = {
        Scenario{"defaults", "basic.vbus", {}, 0, {}},
        Scenario{"three_iterations_uld", "basic.vbus", one_mb_and({"/loop", "3", "/uld"}), 0, {}},
        Scenario{"sdint_10", "basic.vbus", {"/sdint", "10"}, 0, {}},
        Scenario{"no_intervals", "basic.vbus", {"/maxtl", "0x200000", "/sdint", "1"}, 0, {}},
        Scenario{"no_iterations", "basic.vbus", {"/loop", "0"}, 0, {}},
        Scenario{"eom_interval_2", "eom_interval_2.vbus", {"/megs", "4", "/sdint", "1"}, 0, {}},
        Scenario{"eom_last_command", "eom_last_command.vbus", {"/megs", "4", "/sdint", "1"}, 0, {}},
        Scenario{"blank_check_last_command", "blank_check_last_command.vbus", {"/megs", "4", "/sdint", "1"}, 0, {}},
        Scenario{"eom_filemarks", "eom_filemarks.vbus", ONE_MB, 0, {}},
        // Blank check before the last record written is lost data, not the
        // end of it; a good WRITE(6) that took fewer bytes lost them too.
        Scenario{"blank_check_early", "blank_check_early.vbus", ONE_MB, 1, {}},
        Scenario{"blank_check_spacing", "blank_check_spacing.vbus", ONE_MB, 1, {}},
        Scenario{"write_residual", "write_residual.vbus", ONE_MB, 1, {}},
        Scenario{"miscompare", "miscompare.vbus", ONE_MB, 1, {}},
        Scenario{"miscompare_iteration_2", "miscompare_iteration_2.vbus", one_mb_and({"/loop", "3"}), 1, {}},
        Scenario{"short_read", "short_read.vbus", ONE_MB, 1, {}},
        Scenario{"drive_status", "drive_status.vbus", one_mb_and({"/dsc", "VIRTUAL"}), 0, {DSC_FILE}},
        Scenario{"drive_status_limit", "drive_status_limit.vbus", {"/megs", "100", "/dsc", "VIRTUAL"}, 0,
                 {DSC_FILE}},
        Scenario{"log_sense_fails", "log_sense_fails.vbus", one_mb_and({"/dsc", "VIRTUAL"}), 1, {DSC_FILE}},
        Scenario{"no_load_unload", "no_load_unload.vbus", one_mb_and({"/loop", "2", "/uld"}), 0, {}},
        Scenario{"no_prevent_allow", "no_prevent_allow.vbus",
                 one_mb_and({"/loop", "2", "/uld", "/maxtl", "0x40000", "/cfile", "cdb.txt"}), 0, {},
                 "no_prevent_allow.cdb"},
        Scenario{"load_no_medium", "load_no_medium.vbus", one_mb_and({"/uld"}), 0, {}},
        Scenario{"rewind_fails", "rewind_fails.vbus", ONE_MB, 1, {}},
        Scenario{"mode_select_fails", "mode_select_fails.vbus", ONE_MB, 1, {}},
        Scenario{"write_fails", "write_fails.vbus", ONE_MB, 1, {}},
        Scenario{"read_fails", "read_fails.vbus", ONE_MB, 1, {}},
        Scenario{"write_no_sense_without_eom", "write_no_sense_without_eom.vbus", ONE_MB, 1, {}},
        Scenario{"write_volume_overflow", "write_volume_overflow.vbus", ONE_MB, 1, {}},
        Scenario{"read_filemark", "read_filemark.vbus", ONE_MB, 1, {}},
        Scenario{"space_fails", "space_fails.vbus", ONE_MB, 1, {}},
        Scenario{"variable_block_mode", "basic.vbus", one_mb_and({"/lbsize", "0"}), 0, {}},
        Scenario{"block_size_from_drive", "block_512.vbus", one_mb_and({"/lbsize", "ms"}), 0, {}},
        Scenario{"random", "basic.vbus", one_mb_and({"/drand"}), 0, {}},
        Scenario{"random_repeat", "basic.vbus", one_mb_and({"/drand", "r"}), 0, {}},
        Scenario{"compressible", "basic.vbus", one_mb_and({"/dcomp", "2.5"}), 0, {}},
        Scenario{"user_pattern", "basic.vbus", one_mb_and({"/dfile", "pattern.bin"}), 0, {DATA / "pattern.bin"}},
        Scenario{"health", "health.vbus", one_mb_and({"/health"}), 0, {}},
        Scenario{"health_no_log_pages", "health_no_log_pages.vbus", one_mb_and({"/health"}), 0, {}},
        Scenario{"health_write_fails", "health_write_fails.vbus", one_mb_and({"/health"}), 1, {}},
    // A MEDIUM ERROR on WRITE FILEMARKS and a HARDWARE ERROR on SPACE whose
    // ASCs (50h, 08h) sit where fixed format has its key byte: in
    // descriptor format they must not pass for end of medium or blank check.
    Scenario{"filemarks_medium_error", "filemarks_medium_error.vbus", ONE_MB, 1, {}},
    Scenario{"space_hardware_error", "space_hardware_error.vbus", ONE_MB, 1, {}},
};
// clang-format on

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, ScenarioTest, ::testing::ValuesIn(SCENARIOS), scenario_name);

// The runs that meet CHECK CONDITION on the way (end of medium, blank check,
// a fault with sense, a command the drive does not know) run again on a
// drive that sends descriptor-format sense. Their reports must be the ones
// expected above but for the sense dumps, which show the bytes as they came:
// the dumps are masked on both sides, and the run's own must be descriptor
// sense with the key, ASC and ASCQ of the expected fixed-format dump. One
// expected file serves both formats, so they cannot drift apart.
const std::set<std::string> SENSE_RUNS = {
    "eom_interval_2",        "eom_last_command",   "blank_check_last_command",
    "eom_filemarks",         "blank_check_early",  "blank_check_spacing",
    "log_sense_fails",       "no_load_unload",     "no_prevent_allow",
    "load_no_medium",        "rewind_fails",       "mode_select_fails",
    "write_fails",           "read_fails",         "write_no_sense_without_eom",
    "write_volume_overflow", "read_filemark",      "space_fails",
    "health_no_log_pages",   "health_write_fails", "filemarks_medium_error",
    "space_hardware_error",
};

std::vector<Scenario> sense_runs() {
    std::vector<Scenario> runs;
    for (const Scenario& s : SCENARIOS)
        if (SENSE_RUNS.count(s.name) != 0) runs.push_back(s);
    return runs;
}

// The description with descriptor_sense after the type of every device.
std::string with_descriptor_sense(const std::string& description) {
    std::istringstream lines(description);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("device ", 0) == 0) {
            const std::size_t address_end = line.find(' ', 7);
            const std::size_t type_end = line.find_first_of(" \\", address_end + 1);
            line.insert(type_end == std::string::npos ? line.size() : type_end, " descriptor_sense");
        }
        result += line + "\n";
    }
    return result;
}

// A report with the dump that follows each "SRB sense key" line (after its
// blank line) replaced by one marker line; the dumps taken out, in order.
struct MaskedReport {
    std::string text;
    std::vector<std::string> dumps;
};

bool is_dump_row(const std::string& line) {
    if (line.size() < 8 || line.compare(6, 2, ": ") != 0) return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

MaskedReport mask_sense_dumps(const std::string& report) {
    MaskedReport masked;
    std::size_t at = 0;
    bool in_status_block = false;  // after a key line, before anything but a blank line or the dump
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        end = end == std::string::npos ? report.size() : end + 1;
        const std::string line = report.substr(at, end - at);
        at = end;
        if (in_status_block && is_dump_row(line)) {
            if (masked.dumps.back().empty()) masked.text += "<sense dump>\r\n";
            masked.dumps.back() += line;
            continue;
        }
        if (line.rfind("SRB sense key .... ", 0) == 0) {
            masked.dumps.emplace_back();
            in_status_block = true;
        } else if (line != "\r\n" || (!masked.dumps.empty() && !masked.dumps.back().empty())) {
            in_status_block = false;
        }
        masked.text += line;
    }
    return masked;
}

// The bytes of a dump: rows of "OFFSET: hh hh hh hh | ...".
std::vector<std::uint8_t> dump_bytes(const std::string& dump) {
    std::vector<std::uint8_t> bytes;
    std::istringstream rows(dump);
    for (std::string row; std::getline(rows, row);) {
        for (int i = 0; i < 16; ++i) {
            const std::size_t column = 8 + 3 * i + 2 * (i / 4);
            if (column + 2 > row.size() || row[column] == ' ') break;
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(row.substr(column, 2), nullptr, 16)));
        }
    }
    return bytes;
}

class DescriptorSenseTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(DescriptorSenseTest, SameReportButForTheSenseBytes) {
    const Scenario& s = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string(s.name) + "_descriptor");
    for (const fs::path& input : s.inputs) fs::copy_file(input, directory / input.filename());
    std::ofstream(directory / "descriptor.vbus") << with_descriptor_sense(read_file(DATA / s.bus));
    std::vector<std::string> args = {"/vbus", (directory / "descriptor.vbus").string()};
    args.insert(args.end(), s.options.begin(), s.options.end());

    const zv::test::CapturedRun result = zv::test::run_zvtape(directory, args);

    EXPECT_EQ(result.exit_status, s.exit_status) << result.err;
    EXPECT_EQ(result.err, "");
    const MaskedReport report = mask_sense_dumps(mask_variable_fields(read_file(directory / "zvtape.out")));
    const MaskedReport expected = mask_sense_dumps(with_crlf(read_file(DATA / (std::string(s.name) + ".out"))));
    EXPECT_EQ(visible_line_ends(report.text), visible_line_ends(expected.text));
    ASSERT_EQ(report.dumps.size(), expected.dumps.size());
    for (std::size_t i = 0; i < report.dumps.size(); ++i) {
        SCOPED_TRACE("sense dump " + std::to_string(i + 1));
        const std::vector<std::uint8_t> descriptor = dump_bytes(report.dumps[i]);
        const std::vector<std::uint8_t> fixed = dump_bytes(expected.dumps[i]);
        ASSERT_GE(descriptor.size(), 8u);
        ASSERT_GE(fixed.size(), 14u);
        EXPECT_EQ(descriptor[0], 0x72);
        EXPECT_EQ(descriptor[1], fixed[2] & 0x0F);
        EXPECT_EQ(descriptor[2], fixed[12]);
        EXPECT_EQ(descriptor[3], fixed[13]);
    }
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Runs, DescriptorSenseTest, ::testing::ValuesIn(sense_runs()), scenario_name);

// A rate above 65,535 KB/SEC is printed whole, not cut to 16 bits. The
// printed rate must agree with the printed amount and time (KB of 1000
// bytes; the time is rounded to 0.01 s, the rate cut to a whole number); a
// rate cut to 16 bits cannot. The machine's speed is not judged: a slow or
// sanitizer build just gives a lower, still consistent, rate.
TEST(Rates, FastDriveRateIsPrintedWhole) {
    const fs::path directory = zv::test::scratch_directory("fast");
    const zv::test::CapturedRun result =
        zv::test::run_zvtape(directory, {"/vbus", (DATA / "fast.vbus").string(), "/megs", "32"});
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = read_file(directory / "zvtape.out");
    // The figure after `label` in the report, as a double.
    const auto figure = [&report](const std::string& label) {
        const std::size_t at = report.find(label);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no \"" << label << "\" in the report";
            return -1.0;
        }
        return std::stod(report.substr(at + label.size()));
    };
    struct Phase {
        const char* amount;
        const char* time;
        const char* rate;
    };
    // clang-format off
    const Phase phases[] = {
        {"writing 32.000 MB of test data\r\n", "  total time taken for write test ............ ",
         "  write transfer rate ........................ "},
        {"reading/comparing 32.000 MB of test data\r\n", "  total time taken for read/compare test ..... ",
         "  read/compare transfer rate ................. "},
    };
    // clang-format on
    bool above_16_bits = false;
    for (const Phase& phase : phases) {
        EXPECT_NE(report.find(phase.amount), std::string::npos) << phase.amount;
        const double seconds = figure(phase.time);
        const double rate = figure(phase.rate);
        ASSERT_GE(seconds, 0.01) << phase.time;  // 32 MB at 100 MB/s take 0.32 s at least
        const double kilobytes = 32 * 1048576.0 / 1000.0;
        EXPECT_GE(rate, std::floor(kilobytes / (seconds + 0.005))) << phase.rate << " after " << seconds << " SEC";
        EXPECT_LE(rate, kilobytes / (seconds - 0.005)) << phase.rate << " after " << seconds << " SEC";
        above_16_bits = above_16_bits || kilobytes / (seconds + 0.005) > 65535.0;
    }
    fs::remove_all(directory);
    // Below 65,535 KB/SEC a cut rate would have looked the same.
    if (!above_16_bits) GTEST_SKIP() << "this machine ran the 100 MB/s drive below 65,535 KB/SEC";
}

TEST(WholeRuns, UnreadableBusDescriptionStopsBeforeAnythingIsOpened) {
    const fs::path directory = zv::test::scratch_directory("bad_bus");
    const std::string missing = (directory / "missing.vbus").string();
    const zv::test::CapturedRun result = zv::test::run_zvtape(directory, {"/vbus", missing});
    EXPECT_EQ(result.exit_status, 1);
    // One line on standard error, naming the file; nothing on the console.
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(directory / "zvtape.out"));
    fs::remove_all(directory);
}

TEST(WholeRuns, UnknownTargetEndsStartUpWithItsReportKept) {
    const fs::path directory = zv::test::scratch_directory("unknown_target");
    const zv::test::CapturedRun result =
        zv::test::run_zvtape(directory, {"/vbus", (DATA / "basic.vbus").string(), "/tid", "10"});
    EXPECT_EQ(result.exit_status, 1);
    const std::string message = "ERROR: unable to access tape drive at SCSI id A LUN 0\n";
    EXPECT_EQ(visible_line_ends(read_file(directory / "zvtape.out")), visible_line_ends(message));
    EXPECT_EQ(visible_line_ends(result.out), visible_line_ends(message));
    fs::remove_all(directory);
}

// "/afile" keeps what the file held and adds the new report; the console
// says so, the file never does.
TEST(WholeRuns, AppendedReportFollowsTheEarlierOne) {
    const fs::path directory = zv::test::scratch_directory("append");
    const std::vector<std::string> args = {"/vbus",     (DATA / "basic.vbus").string(), "/loop", "0", "/afile",
                                           "report.out"};
    const std::string one_report = with_crlf(read_file(DATA / "no_iterations.out"));
    for (int run = 1; run <= 2; ++run) {
        const zv::test::CapturedRun result = zv::test::run_zvtape(directory, args);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_NE(result.out.find("output file (append) = \"report.out\"\r\n"), std::string::npos);
    }
    std::string twice = one_report + one_report;
    EXPECT_EQ(visible_line_ends(mask_variable_fields(read_file(directory / "report.out"))), visible_line_ends(twice));
    EXPECT_FALSE(fs::exists(directory / "zvtape.out"));
    fs::remove_all(directory);
}

TEST(WholeRuns, EmptyPatternFileEndsTheRunBeforeTheTest) {
    const fs::path directory = zv::test::scratch_directory("empty_pattern");
    { std::ofstream(directory / "empty.bin"); }
    const zv::test::CapturedRun result =
        zv::test::run_zvtape(directory, {"/vbus", (DATA / "basic.vbus").string(), "/dfile", "empty.bin"});
    EXPECT_EQ(result.exit_status, 1);
    const std::string report = read_file(directory / "zvtape.out");
    const std::string announcement = "setting user-defined data pattern (input file = \"empty.bin\")\r\n";
    // The announcement ends the report; the error reaches the console only.
    ASSERT_GE(report.size(), announcement.size());
    EXPECT_EQ(report.substr(report.size() - announcement.size()), announcement);
    EXPECT_NE(result.out.find(announcement + "ERROR: cannot open \"empty.bin\" for input\r\n"), std::string::npos);
    fs::remove_all(directory);
}

}  // namespace
