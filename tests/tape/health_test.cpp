// The health section: pages read by parameter code, what the drive does not
// support or fails said in one line, and the section after the test beside
// the one before.
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "drive_fixture.h"
#include "log_page_builder.h"
#include "tape/health.h"
#include "tape/tapealert.h"

namespace zv::test {
namespace {

constexpr std::uint8_t OP_INQUIRY = scsi::op::INQUIRY;
constexpr std::uint8_t OP_READ_BLOCK_LIMITS = scsi::op::READ_BLOCK_LIMITS;
constexpr std::uint8_t OP_MODE_SENSE = scsi::op::MODE_SENSE_6;

// Standard INQUIRY data of 36 bytes, filled with spaces so that the fixed-width identity fields
// end in spaces. Byte 0 is 01h, the sequential-access peripheral device type.
Bytes standard_inquiry() {
    Bytes data(36, ' ');
    data[0] = 0x01;
    const std::string identity = "ZENTROVAVIRTUAL TAPE    1.00";
    // The 28 characters start at offset 8. Bytes 8 to 15 take the vendor (8 characters), 16 to 31
    // the product (16) and 32 to 35 the revision (4), so the copy ends exactly at byte 35.
    std::copy(identity.begin(), identity.end(), data.begin() + 8);
    return data;
}

Bytes serial_page(const std::string& serial) {
    // Unit Serial Number VPD page: device type 01h, page code 80h, then a page length that counts
    // only the serial bytes after the 4-byte header, so "SN0042   " gives length 9.
    Bytes data = {0x01, 0x80, 0x00, static_cast<std::uint8_t>(serial.size())};
    for (const char c : serial) data.push_back(static_cast<std::uint8_t>(c));
    return data;
}

// READ BLOCK LIMITS data: byte 0 is zero, bytes 1 to 3 hold the low 24 bits of the largest length
// big-endian, and bytes 4 and 5 hold the smallest. For (0xFFFFFF, 1) the answer is 00 FF FF FF 00
// 01.
Bytes block_limits(std::uint32_t largest, std::uint16_t smallest) {
    return {0x00,
            static_cast<std::uint8_t>(largest >> 16),
            static_cast<std::uint8_t>(largest >> 8),
            static_cast<std::uint8_t>(largest),
            static_cast<std::uint8_t>(smallest >> 8),
            static_cast<std::uint8_t>(smallest)};
}

// Builds TapeAlert page 2Eh with every flag from 1 through 64 present, each as a one-byte
// parameter of value 1 or 0. Each parameter is 5 bytes, so the body is 320 bytes and the page
// length is 0140h.
Bytes tapealert(std::initializer_list<unsigned> set) {
    Bytes body;
    for (unsigned flag = 1; flag <= 64; ++flag) {
        bool on = false;
        // A linear scan of the set. Numbers outside 1 to 64 never match and are dropped, and a
        // duplicate only sets the same flag again.
        for (unsigned number : set) on = on || number == flag;
        Bytes one = parameters({{static_cast<std::uint16_t>(flag), Bytes{static_cast<std::uint8_t>(on ? 1 : 0)}}});
        body.insert(body.end(), one.begin(), one.end());
    }
    return log_page(0x2E, body);
}

// Builds a write (02h) or read (03h) error counter page. Codes 0 to 4 count up from base, code 5
// is base × 1000 in 8 bytes, and code 6 is zero. Base 15 gives code 0 = 15 and code 5 = 15000.
Bytes error_counters(std::uint8_t page, std::uint64_t base) {
    return log_page(page, parameters({{0, counter(base)},
                                      {1, counter(base + 1)},
                                      {2, counter(base + 2)},
                                      {3, counter(base + 3)},
                                      {4, counter(base + 4)},
                                      {5, counter(base * 1000, 8)},
                                      {6, counter(0)},
                                      {0x8000, counter(99)}}));  // vendor specific: passed over
}

// Sequential-access page 0Ch with 8-byte counters. Codes 0 and 3 take from_host and codes 1 and 2
// take to_medium; the report prints code 0 as the bytes from the host.
Bytes sequential(std::uint64_t from_host, std::uint64_t to_medium) {
    return log_page(0x0C, parameters({{0, counter(from_host, 8)},
                                      {1, counter(to_medium, 8)},
                                      {2, counter(to_medium, 8)},
                                      {3, counter(from_host, 8)}}));
}

// MODE SENSE of the Data Compression page: the header without a block
// descriptor, then page 0Fh with DCC set and DCE as given.
Answer compression_page(bool enabled) {
    // The mode data length of 19 counts every byte after itself, so the answer is 20 bytes. These
    // are a 4-byte header with block descriptor length 0, then page 0Fh with page length 0Eh (2 +
    // 14 bytes). Page byte 2 is C0h with compression on and 40h with it off.
    Bytes data = {19, 0x00, 0x10, 0x00, 0x0F, 0x0E, static_cast<std::uint8_t>(enabled ? 0xC0 : 0x40), 0x80};
    // Pads the page's remaining fields with zeros up to the 20 bytes that the length byte
    // promises.
    data.resize(20, 0);
    return good(OP_MODE_SENSE, data);
}

// An answer of which exactly these bytes arrive (the residual says the rest
// of the allocation did not).
Answer arrived(std::uint8_t opcode, Bytes data) {
    // transferred equals the data size, so a length field that points past these bytes has nothing
    // behind it.
    const auto size = static_cast<std::int64_t>(data.size());
    return Answer{.opcode = opcode, .data = std::move(data), .transferred = size};
}

// The identity, serial and limits answers every read starts with.
std::vector<Answer> identity_answers() {
    // Order matters because answers are taken one by one: standard INQUIRY, the serial page, READ
    // BLOCK LIMITS, then MODE SENSE. The serial's trailing spaces are dropped in the snapshot,
    // which holds "SN0042".
    return {good(OP_INQUIRY, standard_inquiry()), good(OP_INQUIRY, serial_page("SN0042   ")),
            good(OP_READ_BLOCK_LIMITS, block_limits(0xFFFFFF, 1)), compression_page(true)};
}

std::vector<Answer> all_pages(std::initializer_list<unsigned> flags, std::uint64_t base, std::uint64_t from_host,
                              std::uint64_t to_medium) {
    // The supported-pages list (page 00h) comes first. TapeAlert is then read before the counter
    // pages even though the list names it last, which is why sent[5] carries page 2Eh.
    std::vector<Answer> answers = identity_answers();
    answers.push_back(good(OP_LOG_SENSE, log_page(0x00, {0x00, 0x02, 0x03, 0x0C, 0x2E})));
    answers.push_back(good(OP_LOG_SENSE, tapealert(flags)));
    answers.push_back(good(OP_LOG_SENSE, error_counters(0x02, base)));
    // The read page counts from base + 10, so base 5 gives read code 0 = 15.
    answers.push_back(good(OP_LOG_SENSE, error_counters(0x03, base + 10)));
    answers.push_back(good(OP_LOG_SENSE, sequential(from_host, to_medium)));
    return answers;
}

class Health : public DriveTest {
protected:
    tape::HealthSnapshot read(std::vector<Answer> answers) {
        // Replaces the script and rewinds its cursor, so one test can read twice, before and
        // after, against the same port. Each call starts from a default snapshot.
        port.answers = std::move(answers);
        port.answers_taken = 0;
        tape::HealthSnapshot snapshot;
        tape::read_health(*drive, snapshot);
        return snapshot;
    }
};

TEST_F(Health, EveryPageIsReadByParameterCode) {
    // Flags 4 and 20, write base 5 (so read base 15), 3000 bytes from the host and 1500 to the
    // medium.
    const tape::HealthSnapshot snapshot = read(all_pages({4, 20}, 5, 3000, 1500));
    expect_commands_as_scripted();
    ASSERT_TRUE(snapshot.answered);
    EXPECT_EQ(snapshot.vendor, "ZENTROVA");
    EXPECT_EQ(snapshot.product, "VIRTUAL TAPE");
    EXPECT_EQ(snapshot.serial, "SN0042");
    EXPECT_EQ(snapshot.max_block_length, 0xFFFFFFu);
    EXPECT_EQ(snapshot.min_block_length, 1u);
    EXPECT_EQ(snapshot.supported_pages, (Bytes{0x00, 0x02, 0x03, 0x0C, 0x2E}));
    // Flag n sits at bit n-1, so flag 4 goes to bit 3 and flag 20 to bit 19.
    EXPECT_EQ(snapshot.tapealert_flags, (std::uint64_t{1} << 3) | (std::uint64_t{1} << 19));
    // Flag 4 ("Media") and flag 20 ("Clean now") are both critical in the table tested at the end.
    EXPECT_TRUE(tape::has_critical_flag(snapshot.tapealert_flags));
    // Write code 2 is base + 2 = 7, and code 5 is 5 × 1000.
    EXPECT_EQ(snapshot.write_errors.values[2], 7u);
    EXPECT_EQ(snapshot.write_errors.values[5], 5000u);
    EXPECT_EQ(snapshot.read_errors.values[0], 15u);
    EXPECT_EQ(snapshot.sequential.values[1], 1500u);
    // The CDBs: EVPD page 80h, and whole log pages with a 16-bit length.
    EXPECT_EQ(snapshot.compression_state, tape::PieceState::read);
    EXPECT_TRUE(snapshot.compression_capable && snapshot.compression_enabled);
    // The CDBs: EVPD page 80h, the current Data Compression page, and whole
    // log pages with a 16-bit length.
    ASSERT_GE(port.sent.size(), 6u);
    // EVPD bit set, page 80h, allocation length 00FFh (255) in bytes 3 and 4.
    EXPECT_EQ(port.sent[1].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    // MODE SENSE(6) with DBD clear and page control 00 (current values) on page 0Fh, for 255
    // bytes.
    EXPECT_EQ(port.sent[3].cdb, (Bytes{0x1A, 0x00, 0x0F, 0x00, 0xFF, 0x00}));
    // LOG SENSE: byte 2 = 40h is page control 01 (current cumulative) with page 00h, and bytes 7
    // and 8 give a 1024-byte allocation.
    EXPECT_EQ(port.sent[4].cdb, (Bytes{0x4D, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
    // 6Eh is 40h | 2Eh, so the second LOG SENSE asks for the TapeAlert page.
    EXPECT_EQ(port.sent[5].cdb[2], 0x6E);
}

TEST_F(Health, SectionAfterTheTestShowsBeforeAndDifference) {
    // Before: no flags, write base 5, and 1000 bytes on each side. After: flag 20, write base 8,
    // 5000 bytes from the host and 2000 to the medium.
    const tape::HealthSnapshot before = read(all_pages({}, 5, 1000, 1000));
    const tape::HealthSnapshot after = read(all_pages({20}, 8, 5000, 2000));
    // Without a previous snapshot, the section has the "before the test" heading and bare values.
    // With one, each counter also gets its before value and a signed difference.
    tape::print_health(channels, before, nullptr);
    tape::print_health(channels, after, &before);
    const std::string report = console_text();
    EXPECT_NE(report.find("\r\nDRIVE HEALTH BEFORE THE TEST\r\n"
                          "DRIVE VENDOR ID ............. ZENTROVA\r\n"
                          "DRIVE PRODUCT ID ............ VIRTUAL TAPE\r\n"
                          "DRIVE FIRMWARE REVISION ..... 1.00\r\n"
                          "DRIVE SERIAL NUMBER ......... SN0042\r\n"
                          "BLOCK LIMITS ................ 0x1 - 0xFFFFFF bytes\r\n"
                          "DATA COMPRESSION ............ capable, enabled\r\n"
                          "LOG PAGES ................... 00h 02h 03h 0Ch 2Eh\r\n"
                          "TAPEALERT FLAGS ............. none set\r\n"
                          "WRITE CORRECTED NO DELAY .... 5\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("TAPEALERT FLAG 20 ........... Clean now (critical)\r\n"
                          "WRITE CORRECTED NO DELAY .... 8 (before 5, difference +3)\r\n"),
              std::string::npos)
        << report;
    // The read page's bytes processed go from 15 × 1000 to 18 × 1000, a difference of +3000.
    EXPECT_NE(report.find("READ BYTES PROCESSED ........ 18000 (before 15000, difference +3000)\r\n"),
              std::string::npos)
        << report;
    // The ratio comes from the differences: (5000 − 1000) / (2000 − 1000) = 4.0.
    EXPECT_NE(report.find("COMPRESSION RATIO ........... 4.0 to 1\r\n"), std::string::npos) << report;
    // The output file must receive exactly the console text.
    EXPECT_EQ(output_file_text(), report);
}

// The statistics pages, by parameter code: codes the table does not name
// (0000h "page valid", the volume serial 0040h) are passed over, and the
// section after the test shows how much of the cartridge the test used.
std::vector<Answer> statistics_pages(std::uint64_t metres, std::uint64_t used_mb) {
    std::vector<Answer> answers = identity_answers();
    // The list names 14h, 17h and 1Bh, and the three pages are answered in that order.
    answers.push_back(good(OP_LOG_SENSE, log_page(0x00, {0x00, 0x14, 0x17, 0x1B})));
    // Device statistics: code 0 is printed as lifetime loads (12), 0004h as metres in 8 bytes, and
    // 000Fh as hard read errors.
    answers.push_back(
        good(OP_LOG_SENSE,
             log_page(0x14, parameters({{0x0000, counter(12)}, {0x0004, counter(metres, 8)}, {0x000F, counter(1)}}))));
    // The native (0016h) and used (0017h) capacities in MB feed the cartridge-used line. 0003h and
    // 0102h are printed as write retries and middle-of-medium passes.
    answers.push_back(good(OP_LOG_SENSE, log_page(0x17, parameters({{0x0000, counter(1, 1)},
                                                                    {0x0003, counter(2)},
                                                                    {0x0016, counter(18000000)},
                                                                    {0x0017, counter(used_mb)},
                                                                    {0x0040, Bytes{'V', 'O', 'L', '1'}},
                                                                    {0x0102, counter(4)}}))));
    // Data compression page: 0001h is a 2-byte percentage (250), and 0008h and 0009h split the
    // bytes to medium into whole MB and the bytes beyond them.
    answers.push_back(good(OP_LOG_SENSE, log_page(0x1B, parameters({{0x0001, counter(250, 2)},
                                                                    {0x0008, counter(2)},
                                                                    {0x0009, counter(500000)},
                                                                    {0x0100, counter(1, 1)}}))));
    return answers;
}

TEST_F(Health, StatisticsPagesAndTheCartridgeUsed) {
    // The two reads differ only in metres (1000 to 1250) and in used capacity (100 to 4600 MB).
    const tape::HealthSnapshot before = read(statistics_pages(1000, 100));
    expect_commands_as_scripted();
    const tape::HealthSnapshot after = read(statistics_pages(1250, 4600));
    EXPECT_EQ(after.volume_statistics.state, tape::PieceState::read);
    std::uint64_t used = 0;
    std::uint64_t native = 0;
    // used is the difference in used capacity, 4600 − 100 = 4500, and native comes from the after
    // snapshot.
    ASSERT_TRUE(tape::capacity_used(after, before, used, native));
    EXPECT_EQ(used, 4500u);
    EXPECT_EQ(native, 18000000u);
    tape::print_health(channels, after, &before);
    const std::string report = console_text();
    // The percentage is 4500 / 18000000 = 0.025 %, which is shown with two decimals as 0.03.
    EXPECT_NE(report.find("LIFETIME VOLUME LOADS ....... 12 (before 12, difference +0)\r\n"
                          "LIFETIME METRES OF TAPE ..... 1250 (before 1000, difference +250)\r\n"
                          "LIFETIME HARD READ ERRORS ... 1 (before 1, difference +0)\r\n"
                          "VOLUME WRITE RETRIES ........ 2 (before 2, difference +0)\r\n"
                          "VOLUME NATIVE CAPACITY MB ... 18000000 (before 18000000, difference +0)\r\n"
                          "VOLUME USED CAPACITY MB ..... 4600 (before 100, difference +4500)\r\n"
                          "MIDDLE OF MEDIUM PASSES ..... 4 (before 4, difference +0)\r\n"
                          "WRITE COMPRESSION PERCENT ... 250 (before 250, difference +0)\r\n"
                          "MB TO MEDIUM ................ 2 (before 2, difference +0)\r\n"
                          "BYTES TO MEDIUM BEYOND MB ... 500000 (before 500000, difference +0)\r\n"
                          "CARTRIDGE USED BY THE TEST .. 4500 MB of 18000000 MB native (0.03 %)\r\n"),
              std::string::npos)
        << report;
    // The volume serial parameter 0040h holds text rather than a counter, and none of it may reach
    // the report.
    EXPECT_EQ(report.find("VOL1"), std::string::npos) << report;
}

// What the drive lacks, refuses or answers malformed is one line, and the
// reading goes on.
struct MissingCase {
    // The test name, used by PrintTo and as the instance suffix.
    const char* name;
    // The whole script for one read, taken in order.
    std::vector<Answer> answers;
    // Text that must appear in the section, possibly several lines in a row.
    const char* line;
    const char* absent = nullptr;  // what the section must not show instead
};

// Lets gtest print a failing parameter by its name instead of dumping its answers.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class HealthMissing : public Health, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(HealthMissing, IsOneLine) {
    const MissingCase& c = GetParam();
    const tape::HealthSnapshot snapshot = read(c.answers);
    // Checks the sent commands against the script, so each case also pins down which commands
    // follow the piece that failed.
    expect_commands_as_scripted();
    tape::print_health(channels, snapshot, nullptr);
    const std::string report = console_text();
    EXPECT_NE(report.find(c.line), std::string::npos) << report;
    // Only cases that give an absent text also check that no value appears in place of the
    // one-line message.
    if (c.absent != nullptr) {
        EXPECT_EQ(report.find(c.absent), std::string::npos) << report;
    }
}

// Appends more to first, which is taken by value, so the caller's vector stays as it was.
std::vector<Answer> with(std::vector<Answer> first, std::initializer_list<Answer> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// clang-format off
const MissingCase MISSING_CASES[] = {
    {"NoLogPages", with(identity_answers(), {check(OP_LOG_SENSE, 0x05, 0x20, 0x00)}),
     "LOG PAGES ................... not supported by the drive\r\n"},
    {"LogSenseFailsWithStatus", with(identity_answers(), {check(OP_LOG_SENSE, 0x03, 0x11, 0x00)}),
     "LOG PAGES ................... not read (LOG SENSE: sense key 3h, ASC 11h, ASCQ 00h)\r\n"},
    {"TapeAlertPageFails",
     with(identity_answers(), {good(OP_LOG_SENSE, log_page(0x00, {0x00, 0x02, 0x2E})),
                               check(OP_LOG_SENSE, 0x04, 0x44, 0x00),
                               good(OP_LOG_SENSE, error_counters(0x02, 1))}),
     "TAPEALERT FLAGS ............. not read (LOG SENSE: sense key 4h, ASC 44h, ASCQ 00h)\r\n"
     "WRITE CORRECTED NO DELAY .... 1\r\n"},
    {"PageNotListed",
     with(identity_answers(), {good(OP_LOG_SENSE, log_page(0x00, {0x00, 0x2E})), good(OP_LOG_SENSE, tapealert({}))}),
     "WRITE ERROR COUNTERS ........ not supported by the drive\r\n"
     "READ ERROR COUNTERS ......... not supported by the drive\r\n"
     "SEQUENTIAL ACCESS COUNTERS .. not supported by the drive\r\n"},
    {"NoSerialNoLimitsNoCompressionPage",
     {good(OP_INQUIRY, standard_inquiry()), check(OP_INQUIRY, 0x05, 0x24, 0x00), check(OP_READ_BLOCK_LIMITS, 0x05, 0x20, 0x00),
      check(OP_MODE_SENSE, 0x05, 0x24, 0x00), check(OP_LOG_SENSE, 0x05, 0x20, 0x00)},
     "DRIVE SERIAL NUMBER ......... not reported by the drive\r\n"
     "BLOCK LIMITS ................ not reported by the drive\r\n"
     "DATA COMPRESSION ............ not reported by the drive\r\n"},
    {"CompressionPageFails",
     {good(OP_INQUIRY, standard_inquiry()), good(OP_INQUIRY, serial_page("SN0042")),
      good(OP_READ_BLOCK_LIMITS, block_limits(0xFFFFFF, 1)), check(OP_MODE_SENSE, 0x02, 0x04, 0x01),
      check(OP_LOG_SENSE, 0x05, 0x20, 0x00)},
     "DATA COMPRESSION ............ not read (MODE SENSE: sense key 2h, ASC 04h, ASCQ 01h)\r\n"},
    {"CompressionDisabled",
     {good(OP_INQUIRY, standard_inquiry()), good(OP_INQUIRY, serial_page("SN0042")),
      good(OP_READ_BLOCK_LIMITS, block_limits(0xFFFFFF, 1)), compression_page(false),
      check(OP_LOG_SENSE, 0x05, 0x20, 0x00)},
     "DATA COMPRESSION ............ capable, disabled\r\n"},
    {"StatisticsPagesNotListed",
     with(identity_answers(), {good(OP_LOG_SENSE, log_page(0x00, {0x00}))}),
     "DEVICE STATISTICS ........... not supported by the drive\r\n"
     "VOLUME STATISTICS ........... not supported by the drive\r\n"
     "DATA COMPRESSION COUNTERS ... not supported by the drive\r\n"},
    {"DriveDoesNotAnswer", {Answer{.opcode = OP_INQUIRY, .sent = false, .error_code = 1167}},
     "DRIVE HEALTH ................ not read (the drive does not answer)\r\n"},
    {"WrongPageReturned",
     with(identity_answers(), {good(OP_LOG_SENSE, log_page(0x00, {0x00, 0x02})), good(OP_LOG_SENSE, log_page(0x03, {}))}),
     "WRITE ERROR COUNTERS ........ not read (LOG SENSE returned page 03h)\r\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Health, HealthMissing, ::testing::ValuesIn(MISSING_CASES),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             // The case name becomes the test name suffix, so each name must be
                             // unique and a valid identifier.
                             return std::string(info.param.name);
                         });

// Overwrites one byte of a copy, here used to corrupt a length field. at must lie inside bytes,
// because operator[] does not check it.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The page list arrives with exactly its own bytes, and the pages in more follow it.
std::vector<Answer> pages_then(const Bytes& list, std::initializer_list<Answer> more) {
    return with(with(identity_answers(), {arrived(OP_LOG_SENSE, log_page(0x00, list))}), more);
}

// Only the bytes that arrived are data, and a length field never reaches
// past them: an answer that does not add up is "malformed" with the reason,
// and none of its values are shown.
// clang-format off
const MissingCase MALFORMED_CASES[] = {
    // 48 bytes of parameters under a page length of 112: the zeros after
    // them once read as a second "DATA BYTES FROM HOST" of 0.
    {"PageLengthPastTheData",
     pages_then({0x0C}, {arrived(OP_LOG_SENSE, with_byte(sequential(1048576, 524288), 3, 112))}),
     "SEQUENTIAL ACCESS COUNTERS .. malformed (page length 112, but 48 bytes followed the header)\r\n",
     "DATA BYTES"},
    // The list of pages once went on with 256 zeros: "00h 00h ...".
    {"PageListPastTheData",
     with(identity_answers(), {arrived(OP_LOG_SENSE, with_byte(log_page(0x00, {0x00, 0x0C}), 2, 0x01))}),
     "LOG PAGES ................... malformed (page length 258, but 2 bytes followed the header)\r\n", "00h"},
    {"PageHeaderCut", with(identity_answers(), {arrived(OP_LOG_SENSE, {0x00, 0x00})}),
     "LOG PAGES ................... malformed (2 of the 4 page header bytes arrived)\r\n"},
    // A second parameter 0001h once replaced the first and its line went.
    {"ParameterCodeTwice",
     pages_then({0x02}, {arrived(OP_LOG_SENSE, log_page(0x02, parameters({{0, counter(5)}, {1, counter(6)},
                                                                          {1, counter(7)}})))}),
     "WRITE ERROR COUNTERS ........ malformed (parameter 0001h twice)\r\n", "WRITE CORRECTED"},
    // The second parameter claims 200 bytes of a 20-byte page; the next
    // page is read as usual.
    {"ParameterPastThePageEnd",
     pages_then({0x02, 0x03},
                {arrived(OP_LOG_SENSE, with_byte(log_page(0x02, parameters({{0, counter(7)}, {1, counter(9)}})), 15, 200)),
                 arrived(OP_LOG_SENSE, error_counters(0x03, 15))}),
     "WRITE ERROR COUNTERS ........ malformed (parameter 0001h at byte 12 runs past the page end (byte 20))\r\n"
     "READ CORRECTED NO DELAY ..... 15\r\n",
     "WRITE CORRECTED"},
    {"TapeAlertFlagTwice",
     pages_then({0x2E}, {arrived(OP_LOG_SENSE, log_page(0x2E, parameters({{3, {0x01}}, {4, {0x00}}, {3, {0x00}}})))}),
     "TAPEALERT FLAGS ............. malformed (parameter 0003h twice)\r\n", "TAPEALERT FLAG 3"},
    // Three bytes of READ BLOCK LIMITS once showed "0x0 - 0xFFFF00".
    {"BlockLimitsCut",
     {good(OP_INQUIRY, standard_inquiry()), good(OP_INQUIRY, serial_page("SN0042")),
      arrived(OP_READ_BLOCK_LIMITS, {0x00, 0xFF, 0xFF}), compression_page(true), check(OP_LOG_SENSE, 0x05, 0x20, 0x00)},
     "BLOCK LIMITS ................ malformed (3 of the 6 bytes arrived)\r\n", "0xFFFF00"},
    {"SerialPastTheData",
     {good(OP_INQUIRY, standard_inquiry()), arrived(OP_INQUIRY, {0x01, 0x80, 0x00, 0x20, 'S', 'N'}),
      good(OP_READ_BLOCK_LIMITS, block_limits(0xFFFFFF, 1)), compression_page(true), check(OP_LOG_SENSE, 0x05, 0x20, 0x00)},
     "DRIVE SERIAL NUMBER ......... malformed (page length 32, but 2 bytes followed the header)\r\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Malformed, HealthMissing, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             // Each malformed case is named by its name field, as the missing
                             // cases are.
                             return std::string(info.param.name);
                         });

// A malformed page on either side leaves no difference and no ratio.
TEST_F(Health, MalformedPageGivesNoDifference) {
    // The last answer is the sequential page. Its length byte 3 is set to 112, while 4 parameters
    // of 12 bytes give only 48.
    std::vector<Answer> broken = all_pages({}, 5, 1000, 1000);
    broken.back() = arrived(OP_LOG_SENSE, with_byte(sequential(1000, 1000), 3, 112));
    const tape::HealthSnapshot before = read(broken);
    const tape::HealthSnapshot after = read(all_pages({}, 5, 5000, 2000));
    // Only the before side is malformed; the after reading is complete.
    EXPECT_EQ(before.sequential.state, tape::PieceState::malformed);
    double ratio = 0.0;
    // The ratio needs the sequential counters from both sides, so it returns false and no ratio
    // line is printed.
    EXPECT_FALSE(tape::compression_ratio(after, before, ratio));
    tape::print_health(channels, after, &before);
    const std::string report = console_text();
    // The after value prints bare, without a "(before ..." part, since there is nothing valid to
    // subtract.
    EXPECT_NE(report.find("DATA BYTES FROM HOST ........ 5000\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("COMPRESSION RATIO"), std::string::npos) << report;
}

// The drive's identity text reaches the report with its control bytes as
// "?"; the snapshot (and so the JSON summary) keeps them.
TEST_F(Health, ControlBytesInTheIdentityArePrintedAsQuestionMarks) {
    // Byte 11 is the fourth vendor character, and byte 33 is the second revision character.
    Bytes inquiry = standard_inquiry();
    inquiry[11] = '\n';
    inquiry[33] = 0x9B;  // the 8-bit control sequence introducer
    // The serial carries ESC (1Bh) followed by "[2J".
    const tape::HealthSnapshot snapshot = read({good(OP_INQUIRY, inquiry), good(OP_INQUIRY, serial_page("SN\x1B[2J")),
                                                good(OP_READ_BLOCK_LIMITS, block_limits(0xFFFFFF, 1)),
                                                compression_page(true), check(OP_LOG_SENSE, 0x05, 0x20, 0x00)});
    // The snapshot keeps the raw bytes; only printing replaces them.
    EXPECT_EQ(snapshot.vendor, "ZEN\nROVA");
    EXPECT_EQ(snapshot.serial, "SN\x1B[2J");
    tape::print_health(channels, snapshot, nullptr);
    EXPECT_NE(console_text().find("DRIVE VENDOR ID ............. ZEN?ROVA\r\n"
                                  "DRIVE PRODUCT ID ............ VIRTUAL TAPE\r\n"
                                  "DRIVE FIRMWARE REVISION ..... 1?00\r\n"
                                  "DRIVE SERIAL NUMBER ......... SN?[2J\r\n"),
              std::string::npos)
        << console_text();
}

TEST(TapeAlertTable, NamesAndSeverities) {
    struct Case {
        unsigned number;
        const char* name;
        tape::AlertSeverity severity;
    } cases[] = {
        {4, "Media", tape::AlertSeverity::critical},
        {5, "Read failure", tape::AlertSeverity::critical},
        {6, "Write failure", tape::AlertSeverity::critical},
        {19, "Nearing media life", tape::AlertSeverity::information},
        {20, "Clean now", tape::AlertSeverity::critical},
        {21, "Clean periodic", tape::AlertSeverity::warning},
        {59, "WORM medium - overwrite attempted", tape::AlertSeverity::warning},
    };
    // Each listed flag must have a name, and both its text and its severity must match.
    for (const Case& c : cases) {
        const tape::TapeAlertFlag flag = tape::tapealert_flag(c.number);
        ASSERT_NE(flag.name, nullptr) << c.number;
        EXPECT_STREQ(flag.name, c.name) << c.number;
        EXPECT_EQ(flag.severity, c.severity) << c.number;
    }
    // 45 lies inside 1 to 64 but has no name, while 0 and 65 lie outside the 64 flags.
    EXPECT_EQ(tape::tapealert_flag(45).name, nullptr);
    EXPECT_EQ(tape::tapealert_flag(0).name, nullptr);
    EXPECT_EQ(tape::tapealert_flag(65).name, nullptr);
    // Bit 18 is flag 19, whose severity is information, so it does not count as critical.
    EXPECT_FALSE(tape::has_critical_flag(std::uint64_t{1} << 18));  // 19: information only
}

}  // namespace
}  // namespace zv::test
