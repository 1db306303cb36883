/*
 * Checks the help screen against a reference text. One test prints it with default settings and
 * compares the output byte for byte. The other parses options that end in "/?" and compares
 * against the same reference, with the lines for each given setting replaced. Both use the
 * CapturedOutput fixture's channels_, console() and errors() to see what was printed.
 */
#include <string>

#include "capture.h"
#include "captured_run.h"
#include "frontend/help.h"

namespace zv::test {
namespace {

std::string expected_help_screen() { return read_file(ZV_TESTDATA_DIR "/help.txt"); }

// Replaces only the first occurrence of from. If the reference no longer contains that text, the
// ASSERT fails the test, prints the text, and returns from this helper before replace runs with
// npos.
void replace_line(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class HelpTest : public CapturedOutput {};

TEST_F(HelpTest, DefaultScreenByteForByte) {
    const std::string expected = expected_help_screen();
    ASSERT_FALSE(expected.empty());
    frontend::print_help_screen(channels_, frontend::TestSettings{});
    EXPECT_EQ(console(), expected);
    EXPECT_EQ(errors(), "");
}

TEST_F(HelpTest, ShowsSettingsGivenBeforeTheHelpOption) {
    // parse returns -1 because "/?" stops the parse, yet the exit status stays 0. "/lbsize" is
    // given twice; the later 0x200 is the one shown.
    EXPECT_EQ(parse({"/ofile",  "run.out", "/hanum", "1",      "/bus",   "3",  "/tid",    "0xC",
                     "/den",    "0x4A",    "/loop",  "3",      "/megs",  "10", "/lbsize", "ms",
                     "/lbsize", "0x200",   "/maxtl", "0x8000", "/sdint", "5",  "/?"}),
              -1);
    std::string expected = expected_help_screen();
    replace_line(expected, "= \"zvtape.out\"\n", "= \"run.out\"\n");
    replace_line(expected, "host adapter number\t\t\t\t= 0\n", "host adapter number\t\t\t\t= 1\n");
    replace_line(expected, "bus number\t\t\t= 0\n", "bus number\t\t\t= 3\n");
    // The target id is printed in hexadecimal without a prefix, so 0xC appears as C.
    replace_line(expected, "SCSI id\t\t\t\t= 2\n", "SCSI id\t\t\t\t= C\n");
    replace_line(expected, "= 0x00\n", "= 0x4A\n");
    replace_line(expected, "perform\t\t= 1\n", "perform\t\t= 3\n");
    // "/megs 10" is printed with three decimals, as 10.000 MB.
    replace_line(expected, "= 128.000 MB\n", "= 10.000 MB\n");
    replace_line(expected, "= 0x400 bytes\n", "= 0x200 bytes\n");
    replace_line(expected, "= 0x10000 bytes\n", "= 0x8000 bytes\n");
    EXPECT_EQ(console(), expected);
    EXPECT_EQ(exit_status_, 0);
}

}  // namespace
}  // namespace zv::test
