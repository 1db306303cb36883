// Bad input to the whole program: options, the options file, the drive
// status file, the virtual bus description and the pattern file. Each case
// states what the user sees, the exit status and whether the report file is
// there at all (nothing is created before the options are accepted).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "process.h"

namespace {

using namespace zv::reliability;

// A file written into the run's directory before the program starts.
struct InputFile {
    const char* name;
    std::string content;
};

// exact compares all of stdout; contains only asks that the text appear somewhere in it.
enum class Match { exact, contains };

// One bad-input run: its arguments, its files, the exit status, the exact stderr, the expected
// stdout, and whether zvtape.out exists afterwards.
struct BadInput {
    const char* name;
    std::vector<std::string> args;  // after "/vbus basic.vbus /megs 1"
    std::vector<InputFile> files;
    int exit_status;
    std::string errors;  // exact
    std::string console;
    Match console_match;
    bool report_created;
};

// gtest names a parameter by this text instead of printing its bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Valid DSC content, so the label case fails only on the missing label.
const std::string DSC_EXAMPLE = read_file(EXAMPLES / "zvtape.dsc");

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, MessageExitStatusAndFiles) {
    const BadInput& c = GetParam();
    // Each run gets a fresh directory, where the case's files are written and where relative names
    // such as zvtape.dsc are found.
    const fs::path directory = scratch_directory("bad_input");
    for (const InputFile& file : c.files) std::ofstream(directory / file.name, std::ios::binary) << file.content;
    // Case arguments follow the base ones, and bus_description_missing shows that a later /vbus
    // replaces the earlier one.
    std::vector<std::string> args = {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const CapturedRun result = run_program(directory, args);

    // Option and options-file errors exit 1 with LF line ends on stderr and leave no report. Bad
    // DSC or bus input also exits 1 with no report. An out-of-range target or a missing pattern
    // file exits 1 after the report exists. A bad number string only prints its message on the
    // console, and the run still exits 0.
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(visible_line_ends(result.err), visible_line_ends(c.errors));
    if (c.console_match == Match::exact)
        EXPECT_EQ(visible_line_ends(result.out), visible_line_ends(c.console));
    else
        EXPECT_NE(result.out.find(c.console), std::string::npos) << visible_line_ends(result.out);
    EXPECT_EQ(fs::exists(directory / "zvtape.out"), c.report_created);
    fs::remove_all(directory);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WholeProgram, BadInputTest,
    ::testing::Values(
        // Options.
        BadInput{"unknown_option", {"/OFILE", "x"}, {}, 1,
                 "ERROR: invalid option on command line -- \"/OFILE\"\n", "", Match::exact, false},
        BadInput{"stray_value", {"/tid", "3", "4"}, {}, 1, "ERROR: invalid option on command line -- \"4\"\n", "",
                 Match::exact, false},
        // The summary watches the port's commands; the bus's own limits still hold.
        BadInput{"target_beyond_the_bus_with_summary", {"/tid", "20", "/json", "summary.json"}, {}, 1, "",
                 "ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n", Match::contains, true},
        BadInput{"zero_transfer_length", {"/maxtl", "0", "/lbsize", "0"}, {}, 1,
                 "ERROR: maximum write/read data transfer length must be greater than zero\n", "", Match::exact,
                 false},
        BadInput{"block_above_transfer_length", {"/lbsize", "0x20000"}, {}, 1,
                 "ERROR: logical block size cannot be greater than maximum write/read data\ntransfer length\n", "",
                 Match::exact, false},
        BadInput{"number_with_stray_characters", {"/loop", "1x"}, {}, 0, "",
                 "ERROR: illegal character(s) in number string\r\n", Match::contains, true},
        // Options file.
        BadInput{"options_file_missing", {"/cfg", "none.cfg"}, {}, 1,
                 "ERROR: unable to open configuration file \"none.cfg\" for input\n", "", Match::exact, false},
        BadInput{"options_file_bad_option", {"/cfg", "bad.cfg"}, {{"bad.cfg", "/tid 3\n/bogus 1\n"}}, 1,
                 "ERROR: invalid option on command line -- \"/bogus\"\n", "", Match::exact, false},
        // Drive status file.
        BadInput{"dsc_file_missing", {"/dsc", "VIRTUAL"}, {}, 1, "",
                 "DSC FILE ERROR: unable to open DSC file \"zvtape.dsc\"\r\n", Match::exact, false},
        BadInput{"dsc_label_missing", {"/dsc", "NOSUCH"}, {{"zvtape.dsc", DSC_EXAMPLE}}, 1, "",
                 "DSC FILE ERROR: unable to find \"NOSUCH\" in DSC file\r\n", Match::exact, false},
        BadInput{"dsc_unknown_command", {"/dsc", "D"}, {{"zvtape.dsc", "D\nTDWR LSX 30h 4 4 1024\n"}}, 1, "",
                 "DSC FILE ERROR: unknown command \"LSX\" in DSC file\r\n", Match::exact, false},
        BadInput{"dsc_too_few_arguments", {"/dsc", "D"}, {{"zvtape.dsc", "D\nTDWR LSD 30h 4 4\n"}}, 1, "",
                 "DSC FILE ERROR: invalid option syntax in DSC file (too few arguments)\r\n", Match::exact, false},
        BadInput{"dsc_field_beyond_data", {"/dsc", "D"}, {{"zvtape.dsc", "D\nRPOS RPD 0 18 4 1\n"}}, 1, "",
                 "DSC FILE ERROR: field offset/length out of range for \"RPOS\" in DSC file\r\n", Match::exact,
                 false},
        // Virtual bus description.
        BadInput{"bus_description_missing", {"/vbus", "none.vbus"}, {}, 1, "none.vbus: cannot open the file\n", "",
                 Match::exact, false},
        BadInput{"bus_description_wrong", {"/vbus", "bad.vbus"}, {{"bad.vbus", "adapter 0\nbus 0\ndevise 0:0:2:0\n"}},
                 1, "bad.vbus:3: unknown keyword \"devise\"\n", "", Match::exact, false},
        // Pattern file: the report names it, the console says why the run stops.
        BadInput{"pattern_file_missing", {"/dfile", "none.bin"}, {}, 1, "",
                 "setting user-defined data pattern (input file = \"none.bin\")\r\n"
                 "ERROR: cannot open \"none.bin\" for input\r\n",
                 Match::contains, true}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });
// clang-format on

// Files that are read whole must be regular files: a FIFO would block the
// open, /dev/zero would be read until memory runs out, a folder is no empty
// bus. Each run gets a time limit, so a hang fails instead of stalling.
TEST(SpecialInputFiles, AreRefusedWithoutWaiting) {
    const fs::path directory = scratch_directory("special_inputs");
    // A FIFO, a folder, and big.vbus grown to 1048577 bytes, one byte over the limit its message
    // names.
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    fs::create_directory(directory / "folder");
    { std::ofstream(directory / "big.vbus") << "adapter 0\n"; }
    fs::resize_file(directory / "big.vbus", (1u << 20) + 1);
    const std::string basic = (DATA / "basic.vbus").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* dsc_link;  // zvtape.dsc is made a link to this
        std::string errors;
        std::string console;
    };
    // clang-format off
    const Case cases[] = {
        {"bus description /dev/zero", {ZVTAPE_BIN, "/vbus", "/dev/zero"}, nullptr,
         "/dev/zero: not a regular file\n", ""},
        {"bus description FIFO", {ZVTAPE_BIN, "/vbus", "fifo"}, nullptr, "fifo: not a regular file\n", ""},
        {"bus description folder", {ZVTAPE_BIN, "/vbus", "folder"}, nullptr, "folder: not a regular file\n", ""},
        {"bus description too large", {ZVTAPE_BIN, "/vbus", "big.vbus"}, nullptr,
         "big.vbus: larger than 1048576 bytes\n", ""},
        {"zvscan, bus description /dev/zero", {ZVSCAN_BIN, "/vbus", "/dev/zero"}, nullptr,
         "/dev/zero: not a regular file\n", ""},
        {"zvscan, empty bus name", {ZVSCAN_BIN, "/vbus", ""}, nullptr, "ERROR: missing value for option \"/vbus\"\n",
         ""},
        {"options file FIFO", {ZVTAPE_BIN, "/vbus", basic, "/cfg", "fifo"}, nullptr,
         "ERROR: configuration file \"fifo\" is not a regular file\n", ""},
        {"DSC file FIFO", {ZVTAPE_BIN, "/vbus", basic, "/dsc", "VIRTUAL"}, "fifo", "",
         "DSC FILE ERROR: DSC file \"zvtape.dsc\" is not a regular file\r\n"},
        {"DSC file linked to /dev/zero", {ZVTAPE_BIN, "/vbus", basic, "/dsc", "VIRTUAL"}, "/dev/zero", "",
         "DSC FILE ERROR: DSC file \"zvtape.dsc\" is not a regular file\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's link, so cases without dsc_link find no zvtape.dsc.
        fs::remove(directory / "zvtape.dsc");
        // A relative target is taken from the link's own directory, so fifo names the FIFO made
        // above.
        if (c.dsc_link != nullptr) fs::create_symlink(c.dsc_link, directory / "zvtape.dsc");
        // timeout stops a run after 20 seconds and then exits 124, so a hang fails the exit-status
        // check instead of stalling the test.
        std::vector<std::string> command = {"timeout", "20"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const CapturedRun result = zv::test::run_captured(command, directory);
        // Every refusal exits 1, prints only its one message and creates no report. zvscan gets
        // the same check on its bus option, where an empty /vbus value counts as missing.
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(visible_line_ends(result.err), visible_line_ends(c.errors));
        EXPECT_EQ(visible_line_ends(result.out), visible_line_ends(c.console));
        EXPECT_FALSE(fs::exists(directory / "zvtape.out"));
    }
    fs::remove_all(directory);
}

}  // namespace
