/*
 * Tests parse_number and the small text helpers. parse_number reads a 32-bit value in the radix
 * its suffix or prefix names, cuts the suffix off the text in place, and reports stray characters
 * on the console and layer log. The helpers are texts_equal, cut_at_line_end, tabs_to_blanks and
 * ctrl_z_to_blanks.
 */
#include <string>

#include "capture.h"

namespace zv::test {
namespace {

constexpr const char* NUMBER_MESSAGE = "ERROR: illegal character(s) in number string\r\n";

class NumbersTest : public CapturedOutput {};

TEST_F(NumbersTest, ParseNumberRadixRules) {
    // A suffix h/H, b, o or d, or a prefix 0x, 0b, 0o or 0d, picks the radix; plain digits are
    // decimal, so 010 is 10. 0X is refused, and bare 0b and 0d read as 11 and 13. A leading '-'
    // negates modulo 2^32 (-2 gives FFFFFFFEh), and overflow stops at FFFFFFFFh. A bad character
    // keeps the value read so far: 12x gives 12 and 19b gives 1, each with the message.
    struct Case {
        const char* text;
        std::uint32_t value;
        bool message;
    };
    // clang-format off
    const Case cases[] = {
        {"", 0, false},          {"60", 60, false},       {"1Fh", 31, false},      {"1FH", 31, false},
        {"0x1F", 31, false},     {"3Ch", 60, false},      {"0X1F", 0, true},       {"101b", 5, false},
        {"1b", 1, false},        {"0b101", 5, false},     {"17o", 15, false},      {"0o17", 15, false},
        {"99d", 99, false},      {"0d99", 99, false},     {"0b", 11, false},       {"0d", 13, false},
        {"h", 0, false},         {"0x", 0, false},        {"0x1Fh", 31, true},     {"zz", 0, true},
        {"010", 10, false},      {"-1", 0xFFFFFFFF, false}, {"12x", 12, true},     {"4294967295", 0xFFFFFFFF, false},
        {"4294967296", 0xFFFFFFFF, false}, {"0x123456789", 0xFFFFFFFF, false},   {"-2", 0xFFFFFFFE, false},
        {" 7", 7, false},        {"19b", 1, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A writable copy is needed, since parse_number cuts the suffix off the text it is given.
        std::string text = c.text;
        // A fresh console file and fresh channels per case keep each message with its own text.
        std::FILE* console = std::tmpfile();
        frontend::OutputChannels channels;
        channels.console = console;
        EXPECT_EQ(frontend::parse_number(channels, text.data()), c.value) << c.text;
        EXPECT_EQ(stream_text(console), c.message ? NUMBER_MESSAGE : "") << c.text;
        std::fclose(console);
    }
    // A null text gives 0 and prints nothing to the fixture's channels.
    EXPECT_EQ(frontend::parse_number(channels_, nullptr), 0u);
}

TEST_F(NumbersTest, ParseNumberCutsSuffixOffTheText) {
    char text[] = "1Fh";
    frontend::parse_number(channels_, text);
    EXPECT_STREQ(text, "1F");
}

TEST_F(NumbersTest, NumberMessageAlsoReachesTheLayerLog) {
    std::FILE* log = std::tmpfile();
    channels_.layer_log_stream = log;
    char text[] = "5q";
    // The bad q still leaves the 5 read before it as the result.
    EXPECT_EQ(frontend::parse_number(channels_, text), 5u);
    EXPECT_EQ(console(), NUMBER_MESSAGE);
    EXPECT_EQ(stream_text(log), NUMBER_MESSAGE);
    std::fclose(log);
}

TEST(TextHelpers, EqualityIsExactAndNullIsNeverEqual) {
    // The comparison is case-sensitive and length-exact; a null text is unequal to anything, even
    // another null.
    EXPECT_TRUE(frontend::texts_equal("/tid", "/tid"));
    EXPECT_FALSE(frontend::texts_equal("/tid", "/TID"));
    EXPECT_FALSE(frontend::texts_equal("/ti", "/tid"));
    EXPECT_FALSE(frontend::texts_equal("/tid", "/tidx"));
    EXPECT_FALSE(frontend::texts_equal(nullptr, "/tid"));
    EXPECT_FALSE(frontend::texts_equal(nullptr, nullptr));
}

TEST(TextHelpers, LineEndCutAndBlanking) {
    char line[] =
        "a\tb\x1a"
        "c\rd\ne";
    // cut_at_line_end ends the text at its first CR or LF and returns true, or false when there is
    // none. After that, each tab and each Ctrl-Z (1Ah) becomes one blank, leaving a b c.
    EXPECT_TRUE(frontend::cut_at_line_end(line));
    frontend::tabs_to_blanks(line);
    frontend::ctrl_z_to_blanks(line);
    EXPECT_STREQ(line, "a b c");
    EXPECT_FALSE(frontend::cut_at_line_end(line));
}

}  // namespace
}  // namespace zv::test
