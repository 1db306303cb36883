/*
 * Tests dump_buffer, which writes a byte range as rows of 16 bytes. Each row has a six-digit hex
 * offset, four groups of four hex fields split by " | ", and a text column, and ends in CR LF. The
 * cases check a padded short last row, which bytes the text column shows, and how start and count
 * are clamped to the buffer. They also check where rows go: the console plus the layer log when no
 * stream is given, or the given stream alone. Last, they check the -1 refusal of a missing buffer,
 * reading the fixture's channels_ through console() and stream_text().
 */
#include <string>
#include <vector>

#include "capture.h"
#include "frontend/output/dump.h"

namespace zv::test {
namespace {

// A short row of four bytes: 12 blank fields of 3 and 3 blank separators of 2.
const std::string BLANK_FIELDS_AFTER_FIRST_GROUP(12 * 3 + 3 * 2, ' ');

class DumpTest : public CapturedOutput {
protected:
    // Byte i holds i cut to 8 bits, so 256 bytes hold each value 0 to FFh exactly once.
    std::vector<std::uint8_t> counting(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }
};

TEST_F(DumpTest, FullRowsAndShortLastRow) {
    std::vector<std::uint8_t> buffer(64, 0);
    // The letters A to T sit at 10h..23h. Dumping 20 bytes from 10h gives a full row at offset
    // 000010 and a second row at 000020 with only 4 fields. That row's missing 12 fields and 3
    // separators are blanked, and its text column is padded to 16 with blanks.
    for (int i = 0; i < 20; ++i) buffer[0x10 + i] = static_cast<std::uint8_t>(0x41 + i);
    EXPECT_EQ(frontend::dump_buffer(channels_, nullptr, buffer.data(), 64, 0x10, 20), 0);
    EXPECT_EQ(console(),
              std::string("000010: 41 42 43 44 | 45 46 47 48 | 49 4a 4b 4c | 4d 4e 4f 50  ABCDEFGHIJKLMNOP\r\n") +
                  "000020: 51 52 53 54 " + BLANK_FIELDS_AFTER_FIRST_GROUP + " QRST            \r\n");
}

TEST_F(DumpTest, TextColumnShowsOnlyPrintableBytes) {
    const std::uint8_t bytes[] = {0x1F, 0x7F, 0x9F, 0xFF, 0x20, 0x7E, 0xA0, 0xFE,
                                  0x00, 0x0D, 0x0A, 0x80, 0x30, 0x61, 0x5A, 0xC8};
    // Count 0 dumps to the buffer's end, here one row. In it, 1Fh, 7Fh, 9Fh, FFh, 00h, 0Dh, 0Ah
    // and 80h print as '.', while 20h, 7Eh, A0h, FEh, 30h, 61h, 5Ah and C8h print as themselves.
    EXPECT_EQ(frontend::dump_buffer(channels_, nullptr, bytes, sizeof bytes, 0, 0), 0);
    EXPECT_EQ(console(),
              "000000: 1f 7f 9f ff | 20 7e a0 fe | 00 0d 0a 80 | 30 61 5a c8  "
              "...."
              " ~\xA0\xFE"
              "...."
              "0aZ\xC8"
              "\r\n");
}

TEST_F(DumpTest, LimitsAndDestinations) {
    const std::vector<std::uint8_t> buffer = counting(256);
    // With start F0h and count FFFFFFFFh, start + count passes 32 bits, yet only the 16 bytes up
    // to the end are dumped, as one row. Count 0 from 8 dumps the 248 bytes left: 15 full rows
    // plus one of 8, so 16 rows. The first offset is the start itself, not rounded to 16.
    struct Case {
        std::uint32_t length, start, count;
        std::size_t rows;
        const char* first_offset;
    };
    // clang-format off
    const Case cases[] = {
        {256, 0, 263, 16, "000000: "},  // sense data asking for 0xFF + 8 bytes
        {256, 256, 16, 0, ""},          // start at the end: nothing left
        {256, 300, 16, 1, "000000: "},  // start beyond the end restarts at 0
        {40, 0, 40, 3, "000000: "},     // log data: 16 + 16 + 8
        {256, 0xF0, 0xFFFFFFFF, 1, "0000F0: "},
        {256, 8, 0, 16, "000008: "},    // count 0: the rest of the buffer
    };
    // clang-format on
    for (const Case& c : cases) {
        reset();
        EXPECT_EQ(frontend::dump_buffer(channels_, nullptr, buffer.data(), c.length, c.start, c.count), 0);
        const std::string text = console();
        std::size_t rows = 0;
        // Counts CR LF pairs; searching again from at + 2 steps past the pair just found.
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++rows;
        EXPECT_EQ(rows, c.rows) << c.start << " " << c.count;
        EXPECT_EQ(text.substr(0, 8), c.first_offset);
        // The offset takes 8, four groups take 12 each, three separators take 2 each, then one
        // blank and 16 text characters: 79. A short last row is padded to the same width.
        EXPECT_EQ(text.size(), c.rows * 81);  // 79 characters and CR LF
    }
}

// With a null stream the row goes to the console and to the layer log. With a given stream the
// console gets nothing more, so it still holds only the first row.
TEST_F(DumpTest, NullDestinationAlsoReachesLayerLogAGivenStreamGetsItAlone) {
    const std::vector<std::uint8_t> buffer = counting(4);
    const std::string row = "000000: 00 01 02 03 " + BLANK_FIELDS_AFTER_FIRST_GROUP + " ....            \r\n";
    std::FILE* log = std::tmpfile();
    channels_.layer_log_stream = log;
    EXPECT_EQ(frontend::dump_buffer(channels_, nullptr, buffer.data(), 4, 0, 4), 0);
    EXPECT_EQ(console(), row);
    EXPECT_EQ(stream_text(log), row);

    std::FILE* given = std::tmpfile();
    EXPECT_EQ(frontend::dump_buffer(channels_, given, buffer.data(), 4, 0, 4), 0);
    EXPECT_EQ(stream_text(given), row);
    EXPECT_EQ(console(), row);
    std::fclose(given);
    std::fclose(log);
}

TEST_F(DumpTest, MissingBufferIsRefusedOnConsoleAndLayerLog) {
    const std::uint8_t byte = 0;
    const std::string message = "ERROR: NULL buffer or zero buffer length (buffer not dumped)\r\n";
    std::FILE* log = std::tmpfile();
    std::FILE* given = std::tmpfile();
    channels_.layer_log_stream = log;
    // A null buffer and a zero length are both refused with -1. Each time the message goes to the
    // console and the layer log but never to the given stream, which stays empty.
    EXPECT_EQ(frontend::dump_buffer(channels_, given, nullptr, 16, 0, 16), -1);
    EXPECT_EQ(frontend::dump_buffer(channels_, nullptr, &byte, 0, 0, 16), -1);
    EXPECT_EQ(console(), message + message);
    EXPECT_EQ(stream_text(log), message + message);
    EXPECT_EQ(stream_text(given), "");
    std::fclose(given);
    std::fclose(log);
}

}  // namespace
}  // namespace zv::test
