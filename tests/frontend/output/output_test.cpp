/*
 * Tests the console output helpers: formatted text sent to two streams, flush failure reporting,
 * blank runs capped at the screen width, centring on an 80-column line, the title block and the
 * cursor switch. It also tests the date and time texts, whose clock comes from
 * OutputChannels::local_time so that cases can fix it.
 */
#include <unistd.h>

#include <string>

#include "capture.h"

namespace zv::test {
namespace {

using frontend::BANNER_LINE;

class OutputTest : public CapturedOutput {};

TEST_F(OutputTest, PrintToStreamsWritesSameTextToEachDestination) {
    // Each non-null destination gets the same formatted text; with both destinations null, nothing
    // is written.
    frontend::print_to_streams(console_, error_console_, "id %X lun %u%s", 0xAu, 3u, "\r\n");
    frontend::print_to_streams(nullptr, console_, "+");
    frontend::print_to_streams(nullptr, nullptr, "nothing");
    EXPECT_EQ(console(), "id A lun 3\r\n+");
    EXPECT_EQ(errors(), "id A lun 3\r\n");
}

// 5000 characters arrive whole on both streams, with no cut at a fixed buffer size.
TEST_F(OutputTest, PrintToStreamsKeepsLongTextsWhole) {
    const std::string long_text(5000, 'x');
    frontend::print_to_streams(console_, error_console_, "<%s>", long_text.c_str());
    EXPECT_EQ(console(), "<" + long_text + ">");
    EXPECT_EQ(errors(), "<" + long_text + ">");
}

TEST_F(OutputTest, FlushStream) {
    // A null stream is skipped with no message.
    channels_.flush_stream(nullptr);
    EXPECT_EQ(errors(), "");

    // Writes to /dev/full fail once they are flushed, so flush_stream must report the failure on
    // the error console.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("lost", full);
    channels_.flush_stream(full);
    std::fclose(full);
    EXPECT_EQ(errors(), "ERROR: unable to flush output stream\r\n");
}

TEST_F(OutputTest, PrintBlanksStopsAtScreenWidth) {
    frontend::print_blanks(console_, nullptr, 5);
    frontend::print_blanks(console_, nullptr, 100);
    frontend::print_blanks(console_, nullptr, -3);
    // 5 blanks, then 100 capped at 80, then nothing for -3: 85 blanks in all.
    EXPECT_EQ(console(), std::string(85, ' '));
}

// The left margin is (80 - length + 1) / 2, with no CR or LF counted. 41 characters give 40 / 2 =
// 20, 79 give 1, 80 or more give 0, and an empty text gives 40. ABC followed by CR LF counts 3,
// giving 39. CR LF is always appended.
TEST_F(OutputTest, CentringRoundsLeftMarginUpAndIgnoresLineEnds) {
    struct Case {
        std::string text;
        std::size_t indent;
    };
    // clang-format off
    const Case cases[] = {
        {std::string(40, 'a'), 20}, {std::string(41, 'a'), 20}, {std::string(79, 'a'), 1},
        {std::string(80, 'a'), 0},  {std::string(100, 'a'), 0}, {"", 40},
        {"ABC\r\n", 39},            {"\r\nAB", 39},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::FILE* stream = std::tmpfile();
        frontend::print_centred(stream, nullptr, c.text.c_str());
        EXPECT_EQ(stream_text(stream), std::string(c.indent, ' ') + c.text + "\r\n") << c.text;
        std::fclose(stream);
    }
}

TEST_F(OutputTest, TitleBlockGoesWholeToFirstThenWholeToSecond) {
    // One stream as both destinations shows the order of the pieces.
    frontend::print_title_block(console_, console_, "TITLE");
    // The banner is centred by the same rule, and TITLE gets (80 - 5 + 1) / 2 = 38 blanks.
    const std::string banner = std::string((80 - std::string(BANNER_LINE).size() + 1) / 2, ' ') + BANNER_LINE;
    const std::string block = "\r\n" + banner + "\r\n\r\n" + std::string(38, ' ') + "TITLE\r\n";
    // Two whole blocks in a row show that the first destination gets the complete block before the
    // second gets any of it.
    EXPECT_EQ(console(), block + block);
}

TEST_F(OutputTest, CursorSwitchNeverReachesAFile) {
    std::FILE* capture = std::tmpfile();
    // Flushing before each dup2 keeps buffered stdout text on the descriptor it was meant for. The
    // check is that nothing reaches stdout while it is a file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    frontend::hide_console_cursor();
    frontend::show_console_cursor();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(stream_text(capture), "");
    std::fclose(capture);
}

// fixed_clock returns this value, which each case sets before it calls the code under test.
std::tm fixed_time;
std::tm fixed_clock() { return fixed_time; }

class ClockTest : public ::testing::Test {
protected:
    // These channels read fixed_time as local time; real_channels_ keeps the default clock.
    frontend::OutputChannels fixed_channels_ = [] {
        frontend::OutputChannels channels;
        channels.local_time = fixed_clock;
        return channels;
    }();
    frontend::OutputChannels real_channels_;
};

TEST_F(ClockTest, TimeTextUsesTwelveHourForm) {
    struct Case {
        int hour, minute, second;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, 30, 0, "00:30:00 am"},  {0, 15, 0, "00:15:00 am"},   {11, 59, 59, "11:59:59 am"},
        {12, 0, 0, "12:00:00 pm"},  {13, 7, 9, "01:07:09 pm"},   {23, 59, 59, "11:59:59 pm"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Hour 0 prints as 00 am, not 12; hour 12 is 12 pm and hour 13 is 01 pm.
        fixed_time = std::tm{};
        fixed_time.tm_hour = c.hour;
        fixed_time.tm_min = c.minute;
        fixed_time.tm_sec = c.second;
        EXPECT_STREQ(frontend::time_text(fixed_channels_), c.expected);
    }
}

TEST_F(ClockTest, DateTextIsMonthDayYear) {
    fixed_time = std::tm{};
    // tm_year counts from 1900 and tm_mon from 0. The text shows month + 1, the day and the last
    // two year digits, so 126, 11 and 31 give 12/31/26.
    fixed_time.tm_year = 101;  // 2001
    fixed_time.tm_mon = 2;
    fixed_time.tm_mday = 7;
    EXPECT_STREQ(frontend::date_text(fixed_channels_), "03/07/01");
    fixed_time.tm_year = 126;
    fixed_time.tm_mon = 11;
    fixed_time.tm_mday = 31;
    EXPECT_STREQ(frontend::date_text(fixed_channels_), "12/31/26");
}

TEST_F(ClockTest, RealClockGivesWellFormedTexts) {
    // The real time is unknown, so only the shape is checked: mm/dd/yy in 8 characters and
    // hh:mm:ss am or pm in 11.
    const std::string date = frontend::date_text(real_channels_);
    const std::string time = frontend::time_text(real_channels_);
    EXPECT_EQ(date.size(), 8u);
    EXPECT_EQ(date[2], '/');
    ASSERT_EQ(time.size(), 11u);
    EXPECT_TRUE(time.ends_with(" am") || time.ends_with(" pm")) << time;
    EXPECT_LE(std::stoi(time.substr(0, 2)), 12);
}

}  // namespace
}  // namespace zv::test
