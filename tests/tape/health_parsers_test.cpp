// The parsers of the drive's answers on their own: each reads the bytes that
// arrived and no further (every answer here sits in a heap block of exactly
// its size, so the address sanitizer sees a read past it), and a page cut by
// the allocation rather than by the drive is read as far as it goes.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arrived.h"
#include "drive_fixture.h"
#include "tape/drive_mode.h"
#include "tape/health.h"

namespace zv::test {
namespace {

Bytes page_header(std::uint8_t page, std::uint16_t length) {
    return {page, 0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// A parameter with a value of width bytes, the last one value.
Bytes parameter(std::uint16_t code, std::uint8_t width, std::uint8_t value) {
    Bytes bytes = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0x60, width};
    bytes.resize(4 + width, 0);
    if (width > 0) bytes.back() = value;
    return bytes;
}

Bytes operator+(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct CounterCase {
    const char* name;
    Bytes answer;
    tape::PieceState state;
    const char* failure;
    std::vector<std::pair<unsigned, std::uint64_t>> counters;  // those present
};

TEST(HealthParsers, CounterPage) {
    // A page longer than the allocation: the drive sent the first 1024 bytes
    // and cut the last parameter; the page length says what the whole was.
    Bytes cut = page_header(0x02, 1100) + parameter(0, 4, 7);
    while (cut.size() + 12 <= tape::LOG_PAGE_ALLOCATION) cut = cut + parameter(0x8000, 8, 1);
    cut = cut + parameter(6, 8, 3);
    cut.resize(tape::LOG_PAGE_ALLOCATION);
    const CounterCase cases[] = {
        {"whole",
         page_header(0x02, 16) + parameter(0, 4, 7) + parameter(5, 4, 9),
         tape::PieceState::read,
         "",
         {{0, 7}, {5, 9}}},
        {"a drive that pads its answer past the page",
         page_header(0x02, 8) + parameter(1, 4, 7) + Bytes(20, 0xEE),
         tape::PieceState::read,
         "",
         {{1, 7}}},
        {"cut by the allocation", cut, tape::PieceState::read, "", {{0, 7}}},
        {"nothing arrived", {}, tape::PieceState::malformed, "0 of the 4 page header bytes arrived", {}},
        {"another page", page_header(0x03, 0), tape::PieceState::failed, "LOG SENSE returned page 03h", {}},
        {"parameter header past the page end",
         page_header(0x02, 10) + parameter(0, 4, 7) + Bytes{0x00, 0x01},
         tape::PieceState::malformed,
         "parameter header at byte 12 runs past the page end (byte 14)",
         {}},
        {"counter without a value",
         page_header(0x02, 12) + parameter(0, 4, 7) + parameter(2, 0, 0),
         tape::PieceState::malformed,
         "parameter 0002h without a value",
         {}},
        {"vendor parameters may repeat",
         page_header(0x02, 24) + parameter(0x8001, 4, 1) + parameter(0x8001, 4, 2) + parameter(3, 4, 4),
         tape::PieceState::read,
         "",
         {{3, 4}}},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrived answer(c.answer);
        tape::CounterPage counters;
        EXPECT_EQ(tape::parse_counter_page(0x02, answer.data.get(), answer.moved, counters), c.state);
        EXPECT_EQ(counters.state, c.state);
        EXPECT_EQ(counters.failure, c.failure);
        std::vector<std::pair<unsigned, std::uint64_t>> present;
        for (unsigned code = 0; code < tape::CounterPage::PARAMETERS; ++code)
            if (counters.present[code]) present.emplace_back(code, counters.values[code]);
        EXPECT_EQ(present, c.counters);
    }
}

TEST(HealthParsers, SupportedPagesAndTapeAlert) {
    std::vector<std::uint8_t> pages;
    std::string failure;
    const Arrived list(page_header(0x00, 3) + Bytes{0x00, 0x02, 0x2E});
    EXPECT_EQ(tape::parse_supported_pages(list.data.get(), list.moved, pages, failure), tape::PieceState::read);
    EXPECT_EQ(pages, (Bytes{0x00, 0x02, 0x2E}));
    const Arrived past(page_header(0x00, 259) + Bytes{0x00, 0x02, 0x2E});
    EXPECT_EQ(tape::parse_supported_pages(past.data.get(), past.moved, pages, failure), tape::PieceState::malformed);
    EXPECT_EQ(failure, "page length 259, but 3 bytes followed the header");
    EXPECT_TRUE(pages.empty());

    std::uint64_t flags = 0;
    const Arrived alerts(page_header(0x2E, 15) + parameter(3, 1, 1) + parameter(64, 1, 1) + parameter(65, 1, 1));
    EXPECT_EQ(tape::parse_tapealert_page(alerts.data.get(), alerts.moved, flags, failure), tape::PieceState::read);
    EXPECT_EQ(flags, (std::uint64_t{1} << 2) | (std::uint64_t{1} << 63));
    const Arrived empty_flag(page_header(0x2E, 9) + parameter(3, 1, 1) + parameter(4, 0, 0));
    EXPECT_EQ(tape::parse_tapealert_page(empty_flag.data.get(), empty_flag.moved, flags, failure),
              tape::PieceState::malformed);
    EXPECT_EQ(failure, "parameter 0004h without a value");
    EXPECT_EQ(flags, 0u);
}

TEST(HealthParsers, BlockLimits) {
    struct Case {
        Bytes answer;
        tape::PieceState state;
        const char* failure;
        std::uint32_t largest;
        std::uint16_t smallest;
    };
    const Case cases[] = {
        {{0x00, 0x04, 0x00, 0x00, 0x00, 0x01}, tape::PieceState::read, "", 0x40000, 1},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, tape::PieceState::read, "", 0, 1},  // no largest limit
        {{0x00, 0xFF, 0xFF}, tape::PieceState::malformed, "3 of the 6 bytes arrived", 0, 0},
        {{}, tape::PieceState::malformed, "0 of the 6 bytes arrived", 0, 0},
        {{0x00, 0x00, 0x02, 0x00, 0x04, 0x00},
         tape::PieceState::malformed,
         "smallest block 0x400 above the largest 0x200",
         0,
         0},
    };
    for (const Case& c : cases) {
        const Arrived answer(c.answer);
        std::uint32_t largest = 99;
        std::uint16_t smallest = 99;
        std::string failure;
        EXPECT_EQ(tape::parse_block_limits(answer.data.get(), answer.moved, largest, smallest, failure), c.state);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(largest, c.largest);
        EXPECT_EQ(smallest, c.smallest);
    }
}

TEST(HealthParsers, SerialAndIdentity) {
    struct Case {
        Bytes answer;
        tape::PieceState state;
        std::string serial;
        const char* failure;
    };
    const Bytes long_serial = Bytes{0x01, 0x80, 0x01, 0x2C} + Bytes(251, 'A');  // 300 bytes, cut at 255
    const Case cases[] = {
        {{0x01, 0x80, 0x00, 0x06, ' ', 'S', 'N', '1', ' ', ' '}, tape::PieceState::read, "SN1", ""},
        {long_serial, tape::PieceState::read, std::string(251, 'A'), ""},
        {{0x01, 0x00, 0x00, 0x00}, tape::PieceState::unsupported, "", ""},
        {{0x01, 0x80}, tape::PieceState::malformed, "", "2 of the 4 page header bytes arrived"},
        {{0x01, 0x80, 0x00, 0x0A, 'S', 'N'},
         tape::PieceState::malformed,
         "",
         "page length 10, but 2 bytes followed the header"},
    };
    for (const Case& c : cases) {
        const Arrived answer(c.answer);
        std::string serial = "before";
        std::string failure;
        EXPECT_EQ(tape::parse_serial_page(answer.data.get(), answer.moved, serial, failure), c.state);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(failure, c.failure);
    }

    // 20 bytes of standard INQUIRY data: the vendor and the start of the
    // product arrived, the revision did not.
    Bytes inquiry(20, 0);
    std::memcpy(inquiry.data() + 8, "ZENTROVAVIRT", 12);
    const Arrived answer(inquiry);
    tape::HealthSnapshot snapshot;
    tape::parse_identity(answer.data.get(), answer.moved, snapshot);
    EXPECT_EQ(snapshot.vendor, "ZENTROVA");
    EXPECT_EQ(snapshot.product, "VIRT");
    EXPECT_EQ(snapshot.revision, "");
}

// Every counter a page's parser keeps is printed and put in the summary:
// one row per parameter code, each with its line and its JSON key, and
// within what a counter page holds.
TEST(HealthParsers, OneTableRowPerCounter) {
    const struct {
        std::uint8_t page;
        unsigned counters;
    } pages[] = {{0x02, 7}, {0x03, 7}, {0x0C, 4}, {0x14, 8}, {0x17, 11}, {0x1B, 10}};
    for (const auto& p : pages) {
        std::set<unsigned> codes;
        std::set<std::string> keys;
        int slot = 0;
        for (const tape::LogParameter& parameter : tape::log_parameters(p.page)) {
            EXPECT_EQ(parameter.page, p.page);
            EXPECT_TRUE(codes.insert(parameter.code).second) << parameter.label;
            EXPECT_TRUE(keys.insert(parameter.json_key).second) << parameter.json_key;
            EXPECT_LT(std::string(parameter.label).size(), 29u) << parameter.label;  // leaves room for the dots
            EXPECT_EQ(tape::parameter_slot(p.page, parameter.code), slot++);
        }
        EXPECT_EQ(codes.size(), p.counters) << static_cast<unsigned>(p.page);
        EXPECT_LE(codes.size(), tape::CounterPage::PARAMETERS);
    }
    EXPECT_TRUE(tape::log_parameters(0x2E).empty());
    EXPECT_EQ(tape::parameter_slot(0x17, 0x0040), -1);
}

// A statistics page keeps the codes its table names, wherever they sit.
TEST(HealthParsers, StatisticsPageBySlot) {
    const Arrived answer(page_header(0x17, 24) + parameter(0x0102, 4, 9) + parameter(0x0040, 4, 'A') +
                         parameter(0x0003, 4, 2));
    tape::CounterPage counters;
    ASSERT_EQ(tape::parse_counter_page(0x17, answer.data.get(), answer.moved, counters), tape::PieceState::read);
    const int passes = tape::parameter_slot(0x17, 0x0102);
    const int retries = tape::parameter_slot(0x17, 0x0003);
    ASSERT_GE(passes, 0);
    ASSERT_GE(retries, 0);
    EXPECT_EQ(counters.values[passes], 9u);
    EXPECT_EQ(counters.values[retries], 2u);
    unsigned present = 0;
    for (const bool one : counters.present) present += one ? 1 : 0;
    EXPECT_EQ(present, 2u);
}

// A short READ BLOCK LIMITS gives no limit to check "/maxtl" against: its
// missing bytes once read as a largest block of 8000h.
class VariableBlockLimit : public DriveTest {};

TEST_F(VariableBlockLimit, ShortAnswerGivesNoLimit) {
    port.answers = {Answer{.opcode = scsi::op::READ_BLOCK_LIMITS, .data = {0x00, 0x00, 0x80}, .transferred = 3}};
    EXPECT_EQ(tape::check_variable_block_limit(*drive, 0, 0x10000), 0);
    expect_commands_as_scripted();
    EXPECT_EQ(console_text(), "");
}

}  // namespace
}  // namespace zv::test
