/*
 * Tests the report header. print_report_header writes a centred title, the program line, and the
 * test date and time from the channels' clock. It then writes the drive's product, vendor and
 * firmware fields taken from INQUIRY data through scsi::DriveIdentity, sending the same text to
 * the console and the output file. print_settings_summary lists the chosen files, naming the
 * output file on the console only. The fixture fixes the clock and gives each test a temporary
 * output file.
 */
#include <cstring>
#include <string>

#include "capture.h"
#include "frontend/report_header.h"

namespace zv::test {
namespace {

// 13:05 on 7 March 2001, which prints as 03/07/01 01:05:00 pm.
std::tm march_seventh() {
    std::tm time{};
    time.tm_year = 101;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 13;
    time.tm_min = 5;
    return time;
}

class ReportHeaderTest : public CapturedOutput {
protected:
    void SetUp() override {
        // Base setup runs first, then the output file and the fixed clock are attached. TearDown
        // closes the file before the base teardown runs.
        CapturedOutput::SetUp();
        output_file_ = std::tmpfile();
        channels_.output_file = output_file_;
        channels_.local_time = march_seventh;
    }
    void TearDown() override {
        std::fclose(output_file_);
        CapturedOutput::TearDown();
    }
    // INQUIRY data as a drive returns it: the fields, then more bytes.
    void answer(const char* vendor, const char* product, const char* revision, const char* more) {
        // Clears all 256 bytes, then copies exactly 8, 16 and 4 bytes to offsets 8, 16 and 32, so
        // each argument must hold that many bytes. The extra text starts at 36.
        std::memset(inquiry_, 0, sizeof inquiry_);
        std::memcpy(inquiry_ + 8, vendor, 8);
        std::memcpy(inquiry_ + 16, product, 16);
        std::memcpy(inquiry_ + 32, revision, 4);
        std::memcpy(inquiry_ + 36, more, std::strlen(more));
    }

    std::string header_start() {
        // The 27-character title centred on 80 columns gets (80 - 27 + 1) / 2 = 27 blanks, and the
        // 40-character program line gets 20.
        return "\r\n" + std::string(27, ' ') + "ZENTROVA STORAGE TEST SUITE\r\n\r\n" + std::string(20, ' ') +
               "-- ZV TAPE DRIVE TEST PROGRAM V1.57CV --\r\n"
               "\r\nTEST DATE/TIME .............. 03/07/01 01:05:00 pm\r\n";
    }

    std::FILE* output_file_ = nullptr;
    std::uint8_t inquiry_[256] = {};
};

TEST_F(ReportHeaderTest, DriveIdentityFieldsAreCutAndPaddedToTheirWidths) {
    // Fields are padded with blanks to 16, 8 and 4 characters. A NUL ends a field, so a product of
    // T, NUL, PE shows only T. Line feed, ESC and byte 9Bh each print as '?'. With 20 bytes moved,
    // the vendor (bytes 8-15) is whole, the product gets only bytes 16-19 (ABCD), and the revision
    // (bytes 32-35) is blank.
    struct Case {
        const char* vendor;
        const char* product;
        const char* revision;
        std::string lines;
        // 256 means the whole answer arrived; a smaller count leaves the later fields unread.
        std::uint32_t moved = 256;  // bytes of the answer that arrived
    };
    // clang-format off
    const Case cases[] = {
        {"ZENTROVA", "ABCDEFGHIJK     ", "1.00",
         "DRIVE PRODUCT ID ............ ABCDEFGHIJK     \r\n"
         "DRIVE VENDOR ID ............. ZENTROVA\r\n"
         "DRIVE FIRMWARE REVISION ..... 1.00\r\n"},
        {"ZV\0\0\0\0\0\0", "T\0PE\0\0\0\0\0\0\0\0\0\0\0\0", "\0\0\0\0",
         "DRIVE PRODUCT ID ............ T               \r\n"
         "DRIVE VENDOR ID ............. ZV      \r\n"
         "DRIVE FIRMWARE REVISION .....     \r\n"},
        // A line feed, an ESC and an 8-bit byte would split the line or
        // reach the terminal.
        {"ZEN\nROVA", "VIRTUAL\x1B[2JTAPE ", "1\x9B" "00",
         "DRIVE PRODUCT ID ............ VIRTUAL?[2JTAPE \r\n"
         "DRIVE VENDOR ID ............. ZEN?ROVA\r\n"
         "DRIVE FIRMWARE REVISION ..... 1?00\r\n"},
        // 20 bytes arrived: the product as far as it came, no revision.
        {"ZENTROVA", "ABCDEFGHIJK     ", "1.00",
         "DRIVE PRODUCT ID ............ ABCD            \r\n"
         "DRIVE VENDOR ID ............. ZENTROVA\r\n"
         "DRIVE FIRMWARE REVISION .....     \r\n",
         20},
    };
    // clang-format on
    for (const Case& c : cases) {
        reset();
        // One file serves every case. Rewinding makes each header start at the file's beginning,
        // and only the expected prefix is compared, since earlier text may remain beyond it.
        std::rewind(output_file_);
        channels_.output_file = output_file_;
        answer(c.vendor, c.product, c.revision, "MORE");
        frontend::print_report_header(channels_, scsi::DriveIdentity(inquiry_, c.moved));
        const std::string expected = header_start() + c.lines;
        EXPECT_EQ(console(), expected);
        EXPECT_EQ(stream_text(output_file_).substr(0, expected.size()), expected);
    }
}

// A failed INQUIRY leaves its cleared structure; without one at all the
// fields are blank too.
TEST_F(ReportHeaderTest, FailedInquiryShowsBlanks) {
    const std::uint8_t cleared[256] = {};
    // A zeroed 256-byte answer and a default DriveIdentity both print every field as blanks of its
    // full width.
    for (const scsi::DriveIdentity& identity : {scsi::DriveIdentity(cleared, sizeof cleared), scsi::DriveIdentity()}) {
        reset();
        std::FILE* file = std::tmpfile();
        channels_.output_file = file;
        frontend::print_report_header(channels_, identity);
        const std::string expected = header_start() + "DRIVE PRODUCT ID ............ " + std::string(16, ' ') +
                                     "\r\nDRIVE VENDOR ID ............. " + std::string(8, ' ') +
                                     "\r\nDRIVE FIRMWARE REVISION ..... " + std::string(4, ' ') + "\r\n";
        EXPECT_EQ(console(), expected);
        EXPECT_EQ(stream_text(file), expected);
        std::fclose(file);
    }
}

// The console gets the output file line, marked (append) for /afile and naming zvtape.out by
// default. The output file gets only the lines after it. The JSON lines file is listed before the
// metrics file even when /prom is given first.
TEST_F(ReportHeaderTest, SettingsSummaryNamesTheOutputFileOnTheConsoleOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string console;
        std::string file;
    };
    // clang-format off
    const Case cases[] = {
        {{}, "\r\noutput file = \"zvtape.out\"\r\n", "\r\n"},
        {{"/afile", "run.out", "/cfile", "cdb.txt"},
         "\r\noutput file (append) = \"run.out\"\r\nCDB list file = \"cdb.txt\"\r\n",
         "\r\nCDB list file = \"cdb.txt\"\r\n"},
        {{"/prom", "tape0.prom", "/jsonl", "run.jsonl"},
         "\r\noutput file = \"zvtape.out\"\r\nJSON lines file = \"run.jsonl\"\r\nmetrics file = \"tape0.prom\"\r\n",
         "\r\nJSON lines file = \"run.jsonl\"\r\nmetrics file = \"tape0.prom\"\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        reset();
        std::FILE* file = std::tmpfile();
        channels_.output_file = file;
        // parse fills settings_ from the arguments and must succeed before the summary is printed.
        ASSERT_EQ(parse(c.args), 0);
        frontend::print_settings_summary(channels_, settings_);
        EXPECT_EQ(console(), c.console);
        EXPECT_EQ(stream_text(file), c.file);
        std::fclose(file);
    }
}

}  // namespace
}  // namespace zv::test
