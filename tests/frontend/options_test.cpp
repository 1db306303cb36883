/*
 * Tests the option parser on command lines and on options files read through "/cfg". Each case
 * runs parse() on an argument list. It then compares every settings field, the error text, the
 * console text and the exit status with expectations built by a lambda that edits default
 * TestSettings. The tests cover value grammar, last-one-wins rules, numeric and size range checks,
 * final checks that run after all options, "/?" help, "/dev" address resolution, and file syntax,
 * nesting and errors. check() calls reset() before each case, so cases in one array start from the
 * defaults.
 */
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "captured_run.h"

namespace zv::test {
namespace {

using frontend::TestSettings;

// Every field in one line, so that a mismatch shows which one differs.
std::string describe(const TestSettings& s) {
    std::ostringstream out;
    // The unary + promotes the narrow integer fields, so they print as numbers even if their type
    // is a character type; the enum and the parts field are cast for the same reason.
    out << "ofile=" << s.output_file_name << " mode=" << s.output_file_mode << " cfile=" << s.cdb_list_file_name
        << " cdb=" << s.cdb_list_enabled << " dfile=" << s.pattern_file_name << " pattern=" << s.data_pattern
        << " repeat=" << s.random_repeat << " hanum=" << +s.host_adapter_number << " bus=" << +s.bus_number
        << " tid=" << +s.target_id << " lun=" << +s.lun << " den=" << +s.density_code << " loop=" << s.iterations
        << " megs=" << s.data_amount_mb << " sdint=" << s.status_interval_mb << " given=" << s.status_interval_given
        << " lbsize=" << s.logical_block_size << " ms=" << s.block_size_from_mode_sense
        << " maxtl=" << s.max_transfer_length << " delay=" << s.dsc_delay << " uld=" << s.unload_reload
        << " vbus=" << s.vbus_file_name << " dump=" << s.dump_bytes << " json=" << s.json_file_name
        << " jsonl=" << s.jsonl_file_name << " prom=" << s.prom_file_name << " dev=" << s.device_path
        << " after=" << static_cast<unsigned>(s.address_parts_after_device) << " health=" << s.health
        << " ratio=" << s.compressible_ratio << " comp=" << static_cast<unsigned>(s.compression);
    return out.str();
}

// These are the exact texts the parser writes to the error channel. Cases join them in the order
// they are expected to appear.
const std::string INVALID = "ERROR: invalid option on command line -- ";
const std::string MAXTL_ZERO = "ERROR: maximum write/read data transfer length must be greater than zero\n";
const std::string BLOCK_TOO_BIG =
    "ERROR: logical block size cannot be greater than maximum write/read data\ntransfer length\n";
const std::string DCOMP_RANGE = "ERROR: value of option \"/dcomp\" is out of range (1.0 - 10.0)\n";
// This message ends in a carriage return and line feed. The one case that uses it expects it on
// the console rather than the error channel, and that parse still returns 0.
const std::string NUMBER_MESSAGE = "ERROR: illegal character(s) in number string\r\n";

// One parse case holds: the arguments, parse's return value, the exact error text, a lambda that
// turns defaults into the expected settings, and the expected console text, which is empty unless
// given.
struct GrammarCase {
    std::vector<std::string> args;
    int result;
    std::string errors;
    std::function<void(TestSettings&)> expected;  // changes from the defaults
    std::string console = "";
};

class OptionsTest : public CapturedOutput {
protected:
    // Expects exit status 1 whatever parse returns, so only cases that never reach "/?" go through
    // here; the help tests check for status 0 themselves.
    void check(const GrammarCase& c) {
        reset();
        std::string line;
        // Brackets each argument so that empty values, spaces and line ends stay visible in a
        // failure message.
        for (const std::string& arg : c.args) line += "[" + arg + "]";
        EXPECT_EQ(parse(c.args), c.result) << line;
        TestSettings expected;
        c.expected(expected);
        // Comparing the one-line descriptions shows every differing field in a single failure,
        // instead of one assertion per field.
        EXPECT_EQ(describe(settings_), describe(expected)) << line;
        EXPECT_EQ(errors(), c.errors) << line;
        EXPECT_EQ(console(), c.console) << line;
        EXPECT_EQ(exit_status_, 1) << line;
    }
};

TEST_F(OptionsTest, CommandLineGrammar) {
    // A 200-character name, used below to show that file names are stored at full length.
    const std::string long_name(200, 'n');
    // clang-format off
    const GrammarCase cases[] = {
        {{}, 0, "", [](TestSettings&) {}},
        {{"/tid", "12x", "/lun", "1"}, 0, "", [](TestSettings& s) { s.target_id = 12; s.lun = 1; }, NUMBER_MESSAGE},
        {{"/hanum", "1", "/bus", "2", "/lun", "3", "/den", "42h", "/megs", "256", "/sdint", "5", "/maxtl",
          "0x20000", "/uld", "/vbus", "lab.vbus"},
         0, "",
         [](TestSettings& s) {
             // "42h" takes a trailing h for hexadecimal and gives 0x42, the same value as the 0x
             // prefix.
             s.host_adapter_number = 1; s.bus_number = 2; s.lun = 3; s.density_code = 0x42;
             // Giving "/sdint" also sets status_interval_given, so the expected settings set both
             // fields.
             s.data_amount_mb = 256; s.status_interval_mb = 5; s.status_interval_given = true;
             // "/uld" takes no value and only sets unload_reload; "/vbus" then takes the next
             // argument as its file name.
             s.max_transfer_length = 0x20000; s.unload_reload = true; s.vbus_file_name = "lab.vbus";
         }},
        // A value is the next argument, even when it looks like an option.
        {{"/ofile", "/tid"}, 0, "", [](TestSettings& s) { s.output_file_name = "/tid"; }},
        {{"/afile", "a.out"}, 0, "", [](TestSettings& s) { s.output_file_name = "a.out"; s.output_file_mode = "ab"; }},
        {{"/afile", "a.out", "/ofile", "b.out"}, 0, "", [](TestSettings& s) { s.output_file_name = "b.out"; }},
        {{"/cfile", "cdb.txt"}, 0, "",
         [](TestSettings& s) { s.cdb_list_file_name = "cdb.txt"; s.cdb_list_enabled = true; }},
        // Names end at their first line end and are never shortened.
        {{"/ofile", "name\rrest", "/dfile", long_name},
         0, "",
         [&](TestSettings& s) {
             // The carriage return ends the output name, leaving "name", while the 200-character
             // pattern name is stored whole. "/dfile" also switches the pattern kind to the user
             // file.
             s.output_file_name = "name"; s.pattern_file_name = long_name; s.data_pattern = frontend::PATTERN_USER_FILE;
         }},
        {{"/dfile", "p.dat", "/drand"}, 0, "",
         [](TestSettings& s) { s.pattern_file_name = "p.dat"; s.data_pattern = frontend::PATTERN_RANDOM; }},
        {{"/drand", "/dfile", "p.dat"}, 0, "",
         [](TestSettings& s) { s.pattern_file_name = "p.dat"; s.data_pattern = frontend::PATTERN_USER_FILE; }},
        {{"/drand", "r"}, 0, "", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_RANDOM; s.random_repeat = true; }},
        {{"/drand", "rep"}, 0, "", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_RANDOM; s.random_repeat = true; }},
        {{"/drand", "/tid", "3"}, 0, "", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_RANDOM; s.target_id = 3; }},
        {{"/drand", "R"}, -1, INVALID + "\"R\"\n", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_RANDOM; }},
        {{"/drand"}, 0, "", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_RANDOM; }},
        // "/dcomp <ratio>": a decimal within 1.0 - 10.0, else refused whole.
        {{"/dcomp", "2.5"}, 0, "", [](TestSettings& s) { s.data_pattern = frontend::PATTERN_COMPRESSIBLE; }},
        {{"/dcomp", "1"}, 0, "",
         [](TestSettings& s) { s.data_pattern = frontend::PATTERN_COMPRESSIBLE; s.compressible_ratio = 1.0; }},
        {{"/dcomp", "10.0"}, 0, "",
         [](TestSettings& s) { s.data_pattern = frontend::PATTERN_COMPRESSIBLE; s.compressible_ratio = 10.0; }},
        {{"/dcomp", "1.25", "/tid", "3"}, 0, "",
         [](TestSettings& s) {
             // The ratio keeps its fraction, and the argument after it is parsed as a new option
             // rather than as part of the value.
             s.data_pattern = frontend::PATTERN_COMPRESSIBLE; s.compressible_ratio = 1.25; s.target_id = 3;
         }},
        {{"/dcomp", "0.99"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "10.01"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "2,5"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "2.5x"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "1e1"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "0x2"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "2..5"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "."}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", ""}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp", "/tid", "3"}, -1, DCOMP_RANGE, [](TestSettings&) {}},
        {{"/dcomp"}, -1, "ERROR: missing value for option \"/dcomp\"\n", [](TestSettings&) {}},
        {{"/lbsize", "ms"}, 0, "", [](TestSettings& s) { s.block_size_from_mode_sense = true; }},
        {{"/lbsize", "ms", "/lbsize", "0x20000"}, 0, "",
         [](TestSettings& s) { s.block_size_from_mode_sense = true; s.logical_block_size = 0x20000; }},
        {{"/lbsize", "0x20000", "/maxtl", "0x20000"}, 0, "",
         [](TestSettings& s) { s.logical_block_size = 0x20000; s.max_transfer_length = 0x20000; }},
        {{"/tid", "3", "/tid", "4"}, 0, "", [](TestSettings& s) { s.target_id = 4; }},
        // Number options standing last take 0.
        {{"/tid"}, 0, "", [](TestSettings& s) { s.target_id = 0; }},
        {{"/lbsize"}, 0, "", [](TestSettings& s) { s.logical_block_size = 0; }},
        // Invalid options stop the parsing.
        {{"/OFILE", "x"}, -1, INVALID + "\"/OFILE\"\n", [](TestSettings&) {}},
        {{"/dump", "100"}, 0, "", [](TestSettings& s) { s.dump_bytes = 100; }},
        {{"/dump"}, 0, "", [](TestSettings& s) { s.dump_bytes = 256; }},
        {{"/dump", "0"}, 0, "", [](TestSettings& s) { s.dump_bytes = 256; }},
        {{"/dump", "/tid", "3"}, 0, "", [](TestSettings& s) { s.dump_bytes = 256; s.target_id = 3; }},
        {{"/json", "s.json"}, 0, "", [](TestSettings& s) { s.json_file_name = "s.json"; }},
        {{"/jsonl", "s.jsonl", "/prom", "s.prom"}, 0, "",
         [](TestSettings& s) { s.jsonl_file_name = "s.jsonl"; s.prom_file_name = "s.prom"; }},
        {{"-x"}, -1, INVALID + "\"-x\"\n", [](TestSettings&) {}},
        {{"--HELP"}, -1, INVALID + "\"--HELP\"\n", [](TestSettings&) {}},
        {{"/tid=5"}, -1, INVALID + "\"/tid=5\"\n", [](TestSettings&) {}},
        {{"/lun", "1", "5", "/tid", "4"}, -1, INVALID + "\"5\"\n", [](TestSettings& s) { s.lun = 1; }},
        // Final checks run after everything, errors included.
        {{"/lbsize", "0x20000"}, -1, BLOCK_TOO_BIG, [](TestSettings& s) { s.logical_block_size = 0x20000; }},
        {{"/maxtl", "0"}, -1, MAXTL_ZERO + BLOCK_TOO_BIG, [](TestSettings& s) { s.max_transfer_length = 0; }},
        {{"/lbsize", "0", "/maxtl", "0"}, -1, MAXTL_ZERO,
         [](TestSettings& s) { s.logical_block_size = 0; s.max_transfer_length = 0; }},
        {{"/lbsize", "ms", "/maxtl", "0x100"}, 0, "",
         [](TestSettings& s) { s.block_size_from_mode_sense = true; s.max_transfer_length = 0x100; }},
        {{"/maxtl", "0", "/bogus", "/tid", "5"}, -1, INVALID + "\"/bogus\"\n" + MAXTL_ZERO + BLOCK_TOO_BIG,
         [](TestSettings& s) { s.max_transfer_length = 0; }},
    };
    // clang-format on
    for (const GrammarCase& c : cases) check(c);
}

// Each of "/drand", "/dcomp" and "/dfile" sets data_pattern, so the later one decides the kind.
// The expectations list every leftover field, such as the repeat flag, the ratio or the file name,
// so clearing one when the kind changes would show up as a mismatch.
TEST_F(OptionsTest, LastOfTheDataPatternsWins) {
    using frontend::PATTERN_COMPRESSIBLE;
    using frontend::PATTERN_RANDOM;
    using frontend::PATTERN_USER_FILE;
    // What an earlier pattern set besides its kind stays, unused.
    // clang-format off
    const GrammarCase cases[] = {
        {{"/drand", "/dcomp", "3"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_COMPRESSIBLE; s.compressible_ratio = 3; }},
        {{"/drand", "r", "/dcomp", "2"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_COMPRESSIBLE; s.compressible_ratio = 2; s.random_repeat = true; }},
        {{"/dcomp", "3", "/drand", "r"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_RANDOM; s.compressible_ratio = 3; s.random_repeat = true; }},
        {{"/dfile", "p.dat", "/dcomp", "2"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_COMPRESSIBLE; s.compressible_ratio = 2; s.pattern_file_name = "p.dat"; }},
        {{"/dcomp", "2", "/dfile", "p.dat"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_USER_FILE; s.compressible_ratio = 2; s.pattern_file_name = "p.dat"; }},
        {{"/dcomp", "2", "/dcomp", "4"}, 0, "",
         [](TestSettings& s) { s.data_pattern = PATTERN_COMPRESSIBLE; s.compressible_ratio = 4; }},
        // A refused ratio leaves the pattern before it.
        {{"/drand", "/dcomp", "11"}, -1, DCOMP_RANGE, [](TestSettings& s) { s.data_pattern = PATTERN_RANDOM; }},
    };
    // clang-format on
    for (const GrammarCase& c : cases) check(c);
}

TEST_F(OptionsTest, FileAndLabelOptionsStandingLastAreRefused) {
    // Unlike number options, which take 0 when they stand last, these report a missing value. The
    // "/tid 3" parsed before them stays applied.
    for (const char* option : {"/cfg", "/ofile", "/afile", "/cfile", "/dfile", "/dsc", "/vbus"}) {
        check({{"/tid", "3", option},
               -1,
               std::string("ERROR: missing value for option \"") + option + "\"\n",
               [](TestSettings& s) { s.target_id = 3; }});
    }
    // A missing value still lets the final checks run, so "/maxtl 0" adds both of its messages
    // after the missing-value one.
    check({{"/maxtl", "0", "/cfile"},
           -1,
           "ERROR: missing value for option \"/cfile\"\n" + MAXTL_ZERO + BLOCK_TOO_BIG,
           [](TestSettings& s) { s.max_transfer_length = 0; }});
}

TEST_F(OptionsTest, OptionsFileMustBeARegularFile) {
    // A device, a folder or a FIFO would be read forever, block the open, or
    // not be read at all; a huge file is no options file.
    const std::filesystem::path folder = test::scratch_directory("options_files");
    // A named pipe: opening it for reading would wait until a writer appears.
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (folder / "huge.cfg").string();
    { std::ofstream(huge) << "/tid 3\n"; }
    // Grows the file to 1048576 + 1 bytes, one past the limit named in the message. The extension
    // reads as zero bytes after the one option line.
    std::filesystem::resize_file(huge, (1u << 20) + 1);
    // /dev/zero and /dev/null are character devices and /tmp is a directory. Each gets the same
    // not-a-regular-file message, and the "/tid 3" after "/cfg" is never applied.
    for (const std::string& name : {std::string("/dev/zero"), std::string("/dev/null"), std::string("/tmp"), fifo}) {
        check({{"/cfg", name, "/tid", "3"},
               -1,
               "ERROR: configuration file \"" + name + "\" is not a regular file\n",
               [](TestSettings&) {}});
    }
    // The size check refuses the file even though its text starts with a valid option.
    check({{"/cfg", huge, "/tid", "3"},
           -1,
           "ERROR: configuration file \"" + huge + "\" is larger than 1048576 bytes\n",
           [](TestSettings&) {}});
    // A name that does not exist gets the open-failure message, not the regular-file one.
    check({{"/cfg", (folder / "missing.cfg").string(), "/tid", "3"},
           -1,
           "ERROR: unable to open configuration file \"" + (folder / "missing.cfg").string() + "\" for input\n",
           [](TestSettings&) {}});
    // Removes the scratch folder together with the pipe and the large file.
    std::filesystem::remove_all(folder);
}

// A number too large for its setting is refused, never cut to the setting's
// width: "/tid 258" would test, and overwrite, the cartridge at SCSI id 2.
TEST_F(OptionsTest, NumbersThatDoNotFitTheirSettingAreRefused) {
    // option is the name quoted in the message; largest is the upper bound the message prints.
    struct Case {
        std::vector<std::string> args;
        const char* option;
        unsigned largest;
    };
    // clang-format off
    const Case cases[] = {
        {{"/hanum", "256"}, "/hanum", 255},     {{"/bus", "0x100"}, "/bus", 255},
        {{"/tid", "258"}, "/tid", 255},         {{"/tid", "0x10A"}, "/tid", 255},
        {{"/lun", "-1"}, "/lun", 255},          {{"/den", "100000000000"}, "/den", 255},
        {{"/loop", "65536"}, "/loop", 65535},   {{"/loop", "0x12345"}, "/loop", 65535},
        {{"/dsc", "LAB", "65536"}, "/dsc", 65535},
        {{"/dump", "4294967296"}, "/dump", 4294967295u},
        {{"/maxtl", "0x100000000"}, "/maxtl", 4294967295u},
        {{"/megs", "4294967296"}, "/megs", 4294967295u},
        {{"/sdint", "100000000h"}, "/sdint", 4294967295u},
        {{"/lbsize", "0x1FFFFFFFF"}, "/lbsize", 4294967295u},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Every refusal prints 0 as the lowest value, including for "/lun -1". "/dsc" takes a
        // label before its number, so its number is the third argument. "100000000h" is
        // 0x100000000, one past the 32-bit bound.
        check({c.args, -1,
               std::string("ERROR: value of option \"") + c.option + "\" is out of range (0 - " +
                   std::to_string(c.largest) + ")\n",
               [](TestSettings&) {}});
    }
    // The largest values that fit are taken as they are.
    check({{"/tid", "255", "/loop", "65535", "/dump", "4294967295", "/hanum", "0xFF"}, 0, "", [](TestSettings& s) {
               // 255, 65535 and 4294967295 are the largest 8-, 16- and 32-bit values, one below
               // the refused 256, 65536 and 4294967296. "0xFF" shows that hexadecimal input
               // reaches the same bound.
               s.target_id = 255;
               s.iterations = 65535;
               s.dump_bytes = 4294967295u;
               s.host_adapter_number = 255;
           }});
}

// Sizes that READ(6)/WRITE(6) (24-bit length) and MODE SELECT (24-bit block
// length) cannot carry are refused before anything is opened.
TEST_F(OptionsTest, SizesTheCommandsCannotCarryAreRefused) {
    const std::string block = "ERROR: logical block size cannot be greater than 0xFFFFFF bytes\n";
    const std::string variable = "ERROR: variable block mode takes at most 0xFFFFFF bytes per command (\"/maxtl\")\n";
    const std::string fixed = "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")\n";
    // Block size 0 is the variable block mode case, where "/maxtl" counts bytes. 0x1000000 is one
    // past 0xFFFFFF.
    check({{"/lbsize", "0", "/maxtl", "0x1000000"}, -1, variable, [](TestSettings& s) {
               s.logical_block_size = 0;
               s.max_transfer_length = 0x1000000;
           }});
    // The block size is refused on its own, with "/maxtl" set to twice it so that the
    // block-size-versus-maxtl check has nothing to report.
    check({{"/lbsize", "0x1000000", "/maxtl", "0x2000000"}, -1, block, [](TestSettings& s) {
               s.logical_block_size = 0x1000000;
               s.max_transfer_length = 0x2000000;
           }});
    // With block size 1, fixed mode counts blocks: 0x1000000 bytes / 1 = 0x1000000 blocks, one
    // more than 24 bits can carry.
    check({{"/lbsize", "1", "/maxtl", "0x1000000"}, -1, fixed, [](TestSettings& s) {
               s.logical_block_size = 1;
               s.max_transfer_length = 0x1000000;
           }});
    // Exactly 0xFFFFFF bytes is the variable-mode limit and is accepted.
    check({{"/lbsize", "0", "/maxtl", "0xFFFFFF"}, 0, "", [](TestSettings& s) {
               s.logical_block_size = 0;
               s.max_transfer_length = 0xFFFFFF;
           }});
    // 0x1FFFFFE bytes at 2 bytes per block is 0xFFFFFF blocks. That fits in fixed mode even though
    // the byte count passes 24 bits.
    check({{"/lbsize", "2", "/maxtl", "0x1FFFFFE"}, 0, "", [](TestSettings& s) {
               s.logical_block_size = 2;
               s.max_transfer_length = 0x1FFFFFE;
           }});
}

// An empty name would quietly mean "none": the real adapters, no summary.
TEST_F(OptionsTest, EmptyBusOrSummaryNameIsAMissingValue) {
    // For these options an empty string is reported as a missing value instead of being stored.
    for (const char* option : {"/vbus", "/json", "/jsonl", "/prom"}) {
        check(
            {{option, ""}, -1, std::string("ERROR: missing value for option \"") + option + "\"\n", [](TestSettings&) {
             }});
    }
}

// "/dev" names the drive by its node; the last of it and the four address
// options wins, so the parts given after it are remembered. It cannot name
// a drive of the virtual bus.
TEST_F(OptionsTest, CompressionTakesOnOrOff) {
    using Compression = TestSettings::Compression;
    // The same message covers "/comp" standing last and "/comp" followed by another option.
    // "/ofile", by contrast, takes "/tid" as its value.
    const std::string MISSING = "ERROR: missing value for option \"/comp\"\n";
    // clang-format off
    const GrammarCase cases[] = {
        {{"/comp", "on"}, 0, "", [](TestSettings& s) { s.compression = Compression::on; }},
        {{"/comp", "off"}, 0, "", [](TestSettings& s) { s.compression = Compression::off; }},
        {{"/comp", "on", "/comp", "off"}, 0, "", [](TestSettings& s) { s.compression = Compression::off; }},
        {{"/comp", "off", "/tid", "3"}, 0, "",
         [](TestSettings& s) { s.compression = Compression::off; s.target_id = 3; }},
        // Only the two words, as written.
        {{"/comp", "ON"}, -1, "ERROR: value \"ON\" of option \"/comp\" is not \"on\" or \"off\"\n",
         [](TestSettings&) {}},
        {{"/comp", "1"}, -1, "ERROR: value \"1\" of option \"/comp\" is not \"on\" or \"off\"\n",
         [](TestSettings&) {}},
        {{"/comp", ""}, -1, "ERROR: value \"\" of option \"/comp\" is not \"on\" or \"off\"\n",
         [](TestSettings&) {}},
        // Neither a missing value nor the next option is read as one.
        {{"/comp"}, -1, MISSING, [](TestSettings&) {}},
        {{"/comp", "/tid", "3"}, -1, MISSING, [](TestSettings&) {}},
    };
    // clang-format on
    for (const GrammarCase& c : cases) check(c);
}

// With "/tid" and "/lun" after the node, address_parts_after_device becomes nonzero. "/hanum" and
// "/bus" given before "/dev" leave it at its default. A second "/dev" also leaves it at its
// default, while the "/hanum 1" between the two keeps its value.
TEST_F(OptionsTest, DeviceNodeAndTheAddressOptions) {
    // Both the node and the virtual bus file are stored before this conflict is reported, as the
    // expected settings of that case show.
    const std::string WITH_VBUS =
        "ERROR: option \"/dev\" cannot be used with \"/vbus\" (the virtual bus has no device nodes)\n";
    // clang-format off
    const GrammarCase cases[] = {
        {{"/dev", "/dev/nst0"}, 0, "", [](TestSettings& s) { s.device_path = "/dev/nst0"; }},
        {{"/dev", "/dev/nst0", "/tid", "3", "/lun", "1"}, 0, "",
         [](TestSettings& s) { s.device_path = "/dev/nst0"; s.target_id = 3; s.lun = 1; s.address_parts_after_device = 12; }},
        {{"/hanum", "2", "/bus", "1", "/dev", "/dev/sg1"}, 0, "",
         [](TestSettings& s) { s.host_adapter_number = 2; s.bus_number = 1; s.device_path = "/dev/sg1"; }},
        {{"/dev", "/dev/nst0", "/hanum", "1", "/dev", "/dev/nst1"}, 0, "",
         [](TestSettings& s) { s.host_adapter_number = 1; s.device_path = "/dev/nst1"; }},
        {{"/dev", "/dev/nst0", "/vbus", "lab.vbus"}, -1, WITH_VBUS,
         [](TestSettings& s) { s.device_path = "/dev/nst0"; s.vbus_file_name = "lab.vbus"; }},
        {{"/dev"}, -1, "ERROR: missing value for option \"/dev\"\n", [](TestSettings&) {}},
        {{"/dev", ""}, -1, "ERROR: missing value for option \"/dev\"\n", [](TestSettings&) {}},
        // A node's name is taken whole, line feed included: cut, it would name
        // another path; the messages print it escaped.
        {{"/dev", "/dev/two\nlines"}, 0, "", [](TestSettings& s) { s.device_path = "/dev/two\nlines"; }},
        {{"/health"}, 0, "", [](TestSettings& s) { s.health = true; }},
    };
    // clang-format on
    for (const GrammarCase& c : cases) check(c);
}

// The node's address takes the place of the address options given before
// "/dev" (or not at all); those given after it keep their values.
TEST_F(OptionsTest, DeviceAddressKeepsThePartsGivenAfterTheNode) {
    // "/hanum 2" comes before "/dev", so the node's address replaces it; "/tid 3" and "/lun 1"
    // come after and are kept.
    ASSERT_EQ(parse({"/hanum", "2", "/dev", "/dev/nst0", "/tid", "3", "/lun", "1"}), 0);
    // with_device_address returns new settings. Here 5 and 6 replace the adapter and bus numbers,
    // while 7 and 0 do not reach the target id and lun, which were given after the node.
    const TestSettings resolved = frontend::with_device_address(settings_, 5, 6, 7, 0);
    TestSettings expected = settings_;
    expected.host_adapter_number = 5;
    expected.bus_number = 6;
    EXPECT_EQ(describe(resolved), describe(expected));
    EXPECT_EQ(settings_.host_adapter_number, 2);  // the parsed settings stay
}

TEST_F(OptionsTest, HelpStopsParsingWithExitStatusZero) {
    // "/?" prints the help with the settings parsed so far and stops. "/lun 3" after it is never
    // parsed, so lun stays 0, and nothing goes to the error channel.
    EXPECT_EQ(parse({"/tid", "5", "/?", "/lun", "3"}), -1);
    EXPECT_EQ(exit_status_, 0);
    EXPECT_EQ(settings_.lun, 0);
    EXPECT_NE(console().find("  tape drive SCSI id\t\t\t\t= 5\n"), std::string::npos);
    EXPECT_EQ(errors(), "");
}

TEST_F(OptionsTest, HelpBeforeOtherOptionsShowsDefaultsAndFinalChecksStillRun) {
    // Help shows the default target id 2 because "/tid 5" comes after "/?". The final checks still
    // report "/maxtl 0", and the exit status is 0 anyway.
    EXPECT_EQ(parse({"/maxtl", "0", "/?", "/tid", "5"}), -1);
    EXPECT_EQ(exit_status_, 0);
    EXPECT_EQ(settings_.target_id, 2);
    EXPECT_NE(console().find("  tape drive SCSI id\t\t\t\t= 2\n"), std::string::npos);
    EXPECT_EQ(errors(), MAXTL_ZERO + BLOCK_TOO_BIG);
}

// Options files live in a fresh directory that is the current one meanwhile.
class OptionsFileTest : public CapturedOutputInScratchDirectory {
protected:
    // Writes the bytes unchanged in binary mode, so the carriage returns and the \x1a byte in the
    // cases reach the parser as written.
    static void write_file(const std::string& name, const std::string& content) {
        std::FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    // Lists the current directory, which is the fixture's scratch directory, leaving out "." and
    // ".."; the order is readdir's.
    std::vector<std::string> directory_entries() {
        std::vector<std::string> names;
        DIR* dir = opendir(".");
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }
};

// Covers the file syntax: '=', ',', tabs and the \x1a byte separate words, and ';' starts
// commentary. A nested "/cfg" naming a missing file is passed over without a message, unlike a
// top-level one, and options after it still apply.
TEST_F(OptionsFileTest, LinesSeparatorsAndNesting) {
    struct Case {
        std::string content;
        std::function<void(TestSettings&)> expected;
    };
    // "/tid 3" is 6 characters, and 252 spaces bring the line to exactly 258, so the text after
    // them is read as a line of its own.
    const std::string padding_to_258 = std::string(258 - 6, ' ');
    // clang-format off
    const Case cases[] = {
        {"; comment\n/tid 3 /lun 1\n\t/loop=4\n/cfg other.cfg\n",
         [](TestSettings& s) { s.target_id = 3; s.lun = 1; s.iterations = 4; }},
        {"/tid,5\r\n/lun=2,,/den  0x42\r\n", [](TestSettings& s) { s.target_id = 5; s.lun = 2; s.density_code = 0x42; }},
        // Lines that do not start with an option are commentary.
        {"tid 3 /lun 1\n/den 7\n", [](TestSettings& s) { s.density_code = 7; }},
        // A value alone on its line is ignored; the option then stands last.
        {"/tid\n5\n", [](TestSettings& s) { s.target_id = 0; }},
        {"/tid\x1a" "6\t/lun\t1\n", [](TestSettings& s) { s.target_id = 6; s.lun = 1; }},
        {"/cfg missing.cfg /tid 4\n", [](TestSettings& s) { s.target_id = 4; }},
        // Past 258 characters the rest of a line counts as a line of its own.
        {"/tid 3" + padding_to_258 + "/lun 5\n", [](TestSettings& s) { s.target_id = 3; s.lun = 5; }},
        {"/tid 3" + padding_to_258 + "junk /lun 5\n", [](TestSettings& s) { s.target_id = 3; }},
        {"", [](TestSettings&) {}},
        {"/ofile out.txt /cfile cdb.txt /dfile p.dat\n",
         [](TestSettings& s) {
             // Naming these three files only stores their names; the directory listing after the
             // loop checks that none of them was created.
             s.output_file_name = "out.txt"; s.cdb_list_file_name = "cdb.txt"; s.cdb_list_enabled = true;
             s.pattern_file_name = "p.dat"; s.data_pattern = frontend::PATTERN_USER_FILE;
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Clears settings and captured output, since every case reuses the same file name and
        // expects errors to be empty.
        reset();
        write_file("opts.cfg", c.content);
        EXPECT_EQ(parse({"/cfg", "opts.cfg"}), 0) << c.content;
        TestSettings expected;
        c.expected(expected);
        EXPECT_EQ(describe(settings_), describe(expected)) << c.content;
        EXPECT_EQ(errors(), "") << c.content;
    }
    // Parsing opens nothing but the options file.
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"opts.cfg"});
}

TEST_F(OptionsFileTest, ValuesStandWhereTheFileIsNamed) {
    write_file("opts.cfg", "/tid 2\n");
    // The file's "/tid 2" replaces the earlier "/tid 1" because the file is read where "/cfg"
    // stands. "/lun 4" after it still applies.
    EXPECT_EQ(parse({"/tid", "1", "/cfg", "opts.cfg", "/lun", "4"}), 0);
    EXPECT_EQ(settings_.target_id, 2);
    EXPECT_EQ(settings_.lun, 4);
    // Here "/tid 3" comes after the file, so it wins over the file's "/tid 2".
    EXPECT_EQ(parse({"/cfg", "opts.cfg", "/tid", "3"}), 0);
    EXPECT_EQ(settings_.target_id, 3);
}

TEST_F(OptionsFileTest, NamesAreNotShortened) {
    write_file("abcdefghijklmnop.cfg", "/tid 7\n");
    // A file named after the first twelve characters holds "/tid 9", so reading a shortened name
    // would give 9 instead of 7.
    write_file("abcdefghijkl", "/tid 9\n");
    EXPECT_EQ(parse({"/cfg", "abcdefghijklmnop.cfg"}), 0);
    EXPECT_EQ(settings_.target_id, 7);
    // The name ends at its first line end, so the trailing "\r\n" is dropped and the same file
    // opens without an error.
    EXPECT_EQ(parse({"/cfg", "abcdefghijklmnop.cfg\r\n"}), 0);
    EXPECT_EQ(errors(), "");
}

TEST_F(OptionsFileTest, ErrorsInsideAFileStopEverything) {
    struct Case {
        std::string content;
        std::string errors;
    };
    // clang-format off
    const Case cases[] = {
        {"/bogus\n/tid 4\n", INVALID + "\"/bogus\"\n"},
        {"/tid 4 /ofile\n", "ERROR: missing value for option \"/ofile\"\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        reset();
        write_file("opts.cfg", c.content);
        // The error inside the file stops the parse before the command line's "/den 5", so
        // density_code stays at 0.
        EXPECT_EQ(parse({"/cfg", "opts.cfg", "/den", "5"}), -1) << c.content;
        EXPECT_EQ(settings_.density_code, 0) << c.content;
        EXPECT_EQ(errors(), c.errors) << c.content;
    }
}

TEST_F(OptionsFileTest, FinalChecksRunOnceAtTheTopLevel) {
    // The file sets "/maxtl 0" and "/lbsize 0", so only MAXTL_ZERO is reported, and only once.
    // "/lun" ends its line and takes 0, and "/den 5" after the file still applies.
    write_file("opts.cfg", "/maxtl 0 /tid 4 /lbsize 0\n/uld /lun\n");
    EXPECT_EQ(parse({"/cfg", "opts.cfg", "/den", "5"}), -1);
    EXPECT_EQ(errors(), MAXTL_ZERO);
    EXPECT_EQ(settings_.lun, 0);
    EXPECT_EQ(settings_.density_code, 5);
}

TEST_F(OptionsFileTest, UnopenableFileIsNamedInTheMessage) {
    // The open failure stops the parse before "/tid 5", so the target id keeps its default of 2.
    EXPECT_EQ(parse({"/cfg", "nofile.cfg", "/tid", "5"}), -1);
    EXPECT_EQ(errors(), "ERROR: unable to open configuration file \"nofile.cfg\" for input\n");
    EXPECT_EQ(settings_.target_id, 2);
}

TEST_F(OptionsFileTest, HelpInsideAFileEndsTheRunWithStatusZero) {
    // "/?" inside the file shows target id 6 and stops. Neither the file's next line ("/lun 3")
    // nor the command line's "/den 5" is read.
    write_file("opts.cfg", "/tid 6 /?\n/lun 3\n");
    EXPECT_EQ(parse({"/cfg", "opts.cfg", "/den", "5"}), -1);
    EXPECT_EQ(exit_status_, 0);
    EXPECT_EQ(settings_.lun, 0);
    EXPECT_EQ(settings_.density_code, 0);
    EXPECT_NE(console().find("  tape drive SCSI id\t\t\t\t= 6\n"), std::string::npos);
    EXPECT_EQ(errors(), "");
}

}  // namespace
}  // namespace zv::test
