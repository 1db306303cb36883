// The identity and health pages a standard SSC drive reports: INQUIRY vital
// product data (pages 00h and 80h) and the LOG SENSE pages 00h, 02h, 03h,
// 0Ch and 2Eh, with the counters moving as data is written and read.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "tests/emulator/harness.h"

namespace zv::emulator::testing {
namespace {

// This is the ILLEGAL REQUEST sense key. The cases pair it with ASC 24h (invalid field in CDB) or
// 20h (invalid command operation code).
constexpr std::uint8_t ILLEGAL = 0x05;

using Values = std::map<std::uint16_t, std::uint64_t>;

// Checks that a counter page holds exactly the expected parameter codes, each with an 8-byte value
// and control byte 60h. A size or code mismatch stops this helper before at() could throw, and the
// calling test keeps running.
void expect_counters(const std::map<std::uint16_t, Parameter>& got, const Values& expected, std::uint8_t page) {
    ASSERT_EQ(got.size(), expected.size()) << "page " << int(page);
    for (const auto& [code, value] : expected) {
        ASSERT_TRUE(got.count(code)) << "page " << int(page) << " parameter " << code;
        const Parameter& p = got.at(code);
        EXPECT_EQ(p.value, value) << "page " << int(page) << " parameter " << code;
        EXPECT_EQ(p.length, 8) << "page " << int(page) << " parameter " << code;
        EXPECT_EQ(p.control, 0x60) << "page " << int(page) << " parameter " << code;
    }
}

// The TapeAlert flags set in a whole page 2Eh read with page control 01b.
std::vector<unsigned> raised_flags(Bench& bench) {
    // Reading page 2Eh clears its flags, so each call consumes what it reports. A flag counts as
    // raised when the low bit of its one-byte value is set.
    const auto parameters = read_page(bench, 0x2E);
    EXPECT_EQ(parameters.size(), 64u);
    std::vector<unsigned> raised;
    for (const auto& [code, p] : parameters) {
        EXPECT_EQ(p.length, 1);
        EXPECT_EQ(p.control, 0xC0);
        if (p.value & 1) raised.push_back(code);
    }
    return raised;
}

// clang-format off
const std::vector<Case> identity_cases = {
    {"SupportedVpdPages", "",
     {
         inquiry_vpd(0x00).expect_moved(6).expect_bytes({{0, 0x01}, {1, 0x00}, {2, 0}, {3, 2}, {4, 0x00}, {5, 0x80}}),
     }},
    {"SerialFromTheOption", R"(serial "HU 1234-X")",
     {
         inquiry_vpd(0x80).expect_moved(13).expect_bytes({{0, 0x01}, {1, 0x80}, {2, 0}, {3, 9}}),
         inquiry_vpd(0x80).expect_bytes(text_at(4, "HU 1234-X")),
     }},
    {"DefaultSerialFromTheAddress", "",
     {
         inquiry_vpd(0x80).expect_moved(14).expect_bytes({{3, 10}}),
         inquiry_vpd(0x80).expect_bytes(text_at(4, "ZV00000200")),
     }},
    {"VpdCutToTheAllocationLength", R"(serial "ABCDEFGH")",
     {
         inquiry_vpd(0x80, 6).expect_moved(6).expect_bytes({{3, 8}, {4, 'A'}, {5, 'B'}}),
         inquiry_vpd(0x00, 0).expect_moved(0),
     }},
    {"UnsupportedVpdPageOrPageWithoutEvpd", "",
     {
         inquiry_vpd(0x83).expect_check(ILLEGAL, 0x24, 0x00),
         inquiry_vpd(0xB0).expect_check(ILLEGAL, 0x24, 0x00),
         cdb({0x12, 0, 0x80, 0, 36, 0}, 36).expect_check(ILLEGAL, 0x24, 0x00),
         inquiry(36).expect_moved(36).expect_bytes({{0, 0x01}, {8, 'Z'}}),  // standard data unchanged
     }},
    {"SupportedLogPages", "",
     {
         log_sense(0x00).expect_moved(14).expect_bytes({{0, 0x00}, {2, 0}, {3, 10}, {4, 0x00}, {5, 0x02}, {6, 0x03},
                                                        {7, 0x0C}, {8, 0x14}, {9, 0x17}, {10, 0x1B}, {11, 0x2E},
                                                        {12, 0x30}, {13, 0x31}}),
         log_sense(0x00, 40, 0).expect_moved(14).expect_bytes({{3, 10}, {11, 0x2E}}),
         log_sense(0x00, 6).expect_moved(6).expect_bytes({{3, 10}, {5, 0x02}}),
         log_sense(0x04).expect_check(ILLEGAL, 0x24, 0x00),
         log_sense(0x2F).expect_check(ILLEGAL, 0x24, 0x00),
     }},
    {"FirstParameterFromThePointer", "tapealert 3",
     {
         // 0Ch from parameter 0002h: two parameters of 12 bytes.
         log_sense(0x0C, 255, 1, 2).expect_moved(28).expect_bytes({{3, 24}, {4, 0}, {5, 2}, {16, 0}, {17, 3}}),
         log_sense(0x0C, 255, 1, 4).expect_check(ILLEGAL, 0x24, 0x00),
         log_sense(0x2E, 255, 1, 0x40).expect_moved(9).expect_bytes({{3, 5}, {5, 0x40}, {8, 0}}),
         log_sense(0x2E, 255, 1, 0x41).expect_check(ILLEGAL, 0x24, 0x00),
         // Flag 3 was not among the parameters read: still raised.
         log_sense(0x2E, 255, 1, 3).expect_bytes({{5, 3}, {8, 1}}),
         log_sense(0x2E, 255, 1, 3).expect_bytes({{5, 3}, {8, 0}}),
     }},
    {"NoLogPages", "no_log_pages tapealert 20",
     {
         log_sense(0x00).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x02).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x14).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x17).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x1B).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x2E).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x30).expect_check(ILLEGAL, 0x20, 0x00),
         log_sense(0x3F).expect_check(ILLEGAL, 0x20, 0x00),
         cdb({0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}).expect_check(ILLEGAL, 0x20, 0x00),
         inquiry_vpd(0x80).expect_moved(14),
         write6(false, 10, 10, 1),
     }},
};
// clang-format on

class IdentityCase : public CaseTest {};

TEST_P(IdentityCase, AnswersLikeAStandardDrive) { run_case(); }

INSTANTIATE_TEST_SUITE_P(Pages, IdentityCase, ::testing::ValuesIn(identity_cases), case_name);

// The default serial is ZV followed by the adapter, bus, target and LUN as two hex digits each. So
// 0:0:2:0 gives ZV00000200 and 1:1:10:3 gives ZV01010A03.
TEST(VitalProductData, EveryDeviceHasItsOwnDefaultSerial) {
    Bench bench("adapter 0\nbus 0\nadapter 1\nbus 0\nbus 1\ndevice 0:0:2:0 tape\ndevice 1:1:10:3 disk\n");
    bench.run(inquiry_vpd(0x80).expect_moved(14).expect_bytes(text_at(4, "ZV00000200")));
    port::Handle adapter1 = port::INVALID_HANDLE;
    // The disk is on adapter 1, so the test opens that adapter directly and reaches the disk
    // through path, target and LUN.
    ASSERT_TRUE(bench.port().open_adapter(1, adapter1).ok());
    port::PassThroughRequest request;
    request.path_id = 1;
    request.target_id = 10;
    request.lun = 3;
    request.cdb_length = 6;
    // This is INQUIRY with the EVPD bit set, asking for page 80h with an allocation length of 255.
    const std::uint8_t cdb_bytes[6] = {0x12, 1, 0x80, 0, 255, 0};
    std::copy(std::begin(cdb_bytes), std::end(cdb_bytes), request.cdb);
    request.direction = port::Direction::in;
    std::vector<std::uint8_t> data(255);
    request.data_buffer = data.data();
    request.data_length = 255;
    port::SenseArea sense;
    const port::Result result = bench.port().pass_through(adapter1, request, sense);
    ASSERT_TRUE(result.ok());
    // The 14 bytes are the 4-byte page header plus the 10-character serial.
    ASSERT_EQ(result.moved, 14u);
    EXPECT_EQ(data[0], 0x00);  // a disk
    EXPECT_EQ(std::string(data.begin() + 4, data.begin() + 14), "ZV01010A03");
}

// The counters follow the data: 1000 blocks of 1 KB written, 500 read back,
// 2:1 compression, 10 per mille rewritten, 6 per mille corrected.
class CountersAfterData : public ::testing::Test {
protected:
    // Faults count per opcode, so the second and third WRITEs and the third READ fail. By then one
    // WRITE of 1000 fixed 1 KB blocks and READs of 300 and 200 blocks have already moved their
    // data.
    CountersAfterData()
        : bench(tape_bus("block_size 1024 compression 2.0 rwr_permille 10 ecc_permille 6",
                         "fault opcode 08 at 3 status 02 sense 3/11/00\n"
                         "fault opcode 0A at 2 status 02 sense 3/0C/00\n"
                         "fault opcode 0A at 3 status 02 sense 4/44/00\n")) {
        // This single fixed-block WRITE of 1000 blocks, 1,024,000 bytes, is the base of every
        // write counter checked below.
        bench.run(write6(true, 1000, 1024000, 0x5A));
        bench.run(write6(true, 1, 1024, 0).expect_check(0x03, 0x0C, 0x00).expect_moved(0));  // uncorrected
        bench.run(write6(true, 1, 1024, 0).expect_check(0x04, 0x44, 0x00).expect_moved(0));  // not a medium error
        bench.run(rewind_tape());
        // Together the two READs return 500 blocks, which is 512,000 bytes.
        bench.run(read6(true, 300, 307200).expect_moved(307200));
        bench.run(read6(true, 200, 204800).expect_moved(204800));
        bench.run(read6(true, 1, 1024).expect_check(0x03, 0x11, 0x00).expect_moved(0));  // uncorrected
    }
    // Every test in the fixture reads its counters from this bench after the constructor's
    // commands have run.
    Bench bench;
};

TEST_F(CountersAfterData, StandardPagesCountWhatMoved) {
    struct Expected {
        std::uint8_t page;
        Values values;
    };
    // rewrites: 1,024,000 x 10 / 1000 / 1024 = 10; corrections: 512,000 x 6 / 1000 / 1024 = 3
    const std::vector<Expected> pages = {
        {0x02, {{0, 10}, {1, 0}, {2, 10}, {3, 10}, {4, 10}, {5, 1024000}, {6, 1}}},
        {0x03, {{0, 3}, {1, 0}, {2, 0}, {3, 3}, {4, 3}, {5, 512000}, {6, 1}}},
        {0x0C, {{0, 1024000}, {1, 512000}, {2, 256000}, {3, 512000}}},
    };
    // Page 02h parameter 6 is 1 for the uncorrected 3/0C/00 WRITE; the 4/44/00 WRITE is not
    // counted. Page 03h parameter 6 likewise counts the failed READ. In page 0Ch, 512,000 and
    // 256,000 are 1,024,000 and 512,000 halved by the 2.0 compression.
    for (const Expected& e : pages) {
        SCOPED_TRACE("page " + std::to_string(e.page));
        expect_counters(read_page(bench, e.page), e.values, e.page);
        // Thresholds and defaults: the same parameters, all 0.
        for (std::uint8_t pc : {0, 2, 3}) {
            // The copy keeps the same codes, so the page read with each of these page controls
            // must carry exactly the same parameters.
            Values zeros = e.values;
            for (auto& [code, value] : zeros) value = 0;
            expect_counters(read_page(bench, e.page, pc), zeros, e.page);
        }
    }
}

TEST_F(CountersAfterData, StandardPagesAgreeWithTheVendorPages) {
    // The vendor pages count in KB, so each byte counter maps to them divided by 1024. For
    // example, 1,024,000 bytes written become 1000.
    const auto write_errors = read_page(bench, 0x02), read_errors = read_page(bench, 0x03);
    const auto device = read_page(bench, 0x0C);
    const auto written = read_page(bench, 0x30), read = read_page(bench, 0x31);  // in KB
    EXPECT_EQ(written.at(0).value, device.at(0).value / 1024);
    EXPECT_EQ(written.at(1).value, device.at(1).value / 1024);
    // Vendor page 30h parameter 2 mirrors write page parameter 2, and page 31h parameter 2 mirrors
    // read page parameter 3.
    EXPECT_EQ(written.at(2).value, write_errors.at(2).value);
    EXPECT_EQ(read.at(0).value, device.at(3).value / 1024);
    EXPECT_EQ(read.at(1).value, device.at(2).value / 1024);
    EXPECT_EQ(read.at(2).value, read_errors.at(3).value);
}

TEST_F(CountersAfterData, LogSelectResetsTheCounters) {
    // LOG SELECT with byte 1 set to 02h, the PCR bit, resets the log parameters. Both counter
    // pages then read back all zero, with their parameter sets unchanged.
    bench.run(cdb({0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    expect_counters(read_page(bench, 0x02), {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, 0x02);
    expect_counters(read_page(bench, 0x0C), {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0x0C);
}

TEST_F(CountersAfterData, AllocationLengthCutsThePageAndKeepsItsLength) {
    // An allocation of 1024 is more than enough, so the buffer holds the whole page: a 4-byte
    // header plus 84 bytes of parameters, 88 bytes in all.
    bench.run(log_sense(0x02, 1024));
    const std::vector<std::uint8_t> whole(bench.buffer().begin(), bench.buffer().begin() + 88);
    EXPECT_EQ(whole[3], 84);  // 7 parameters of 12 bytes
    // The allocations cover zero, inside the header, one byte short, exact, and beyond the page.
    // Each returns min(allocation, 88) bytes that match the start of the whole page, so the length
    // field still says 84 even when the page is cut.
    for (std::uint16_t allocation : {0, 1, 4, 20, 87, 88, 300}) {
        SCOPED_TRACE("allocation " + std::to_string(allocation));
        const std::uint32_t expected = std::min<std::uint32_t>(allocation, 88);
        bench.run(log_sense(0x02, allocation).expect_moved(expected));
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + expected, bench.buffer().begin()));
    }
}

TEST(TapeAlert, FlagsFromTheOptionAreClearedByReading) {
    // The length field 0140h is 320, five bytes for each of the 64 flags, and with the header that
    // makes 324. Flag n's value sits at byte 5n + 3: flag 1 at byte 8, flag 20 at 103, flag 64 at
    // 323.
    Bench bench(tape_bus("tapealert 1,20,64"));
    // Reading thresholds shows nothing and clears nothing.
    bench.run(log_sense(0x2E, 324, 0).expect_moved(324).expect_bytes({{2, 0x01}, {3, 0x40}, {8, 0}, {103, 0}}));
    // Page control 01b returns the live values. Bytes 6 and 7 are flag 1's control C0h and length
    // 1, byte 100 is the low byte of flag 20's parameter code, and flag 2 at byte 13 reads 0.
    bench.run(log_sense(0x2E, 324).expect_moved(324).expect_bytes(
        {{4, 0x00}, {5, 0x01}, {6, 0xC0}, {7, 1}, {8, 1}, {13, 0}, {99, 0}, {100, 20}, {103, 1}, {323, 1}}));
    // The previous read cleared all three flags, so this whole-page read finds none raised.
    EXPECT_EQ(raised_flags(bench), std::vector<unsigned>{});
}

TEST(TapeAlert, ReadingACutPageClearsEveryFlagAllTheSame) {
    Bench bench(tape_bus("tapealert 2,40"));
    // The 20-byte cut still carries the low byte 40h of the full length 0140h and shows flag 2's
    // value at byte 13. Flag 40 is cleared as well, even though it was never returned.
    bench.run(log_sense(0x2E, 20).expect_moved(20).expect_bytes({{3, 0x40}, {13, 1}}));
    EXPECT_EQ(raised_flags(bench), std::vector<unsigned>{});
}

struct AlertCase {
    const char* name;
    const char* options;                  // of the drive
    const char* faults;                   // fault lines
    std::vector<Step> before;             // commands before the first look at the flags
    std::vector<unsigned> first, second;  // flags of two page 2Eh reads, a WRITE between them
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class TapeAlertFault : public ::testing::TestWithParam<AlertCase> {};

// The last read must be empty because each read of page 2Eh clears whatever it reported. This
// holds even for a fault that repeats on every WRITE, since no WRITE comes between the last two
// reads.
TEST_P(TapeAlertFault, RaisesTheFlagsAtItsCommand) {
    const AlertCase& c = GetParam();
    Bench bench(tape_bus(c.options, c.faults));
    bench.run_all(c.before);
    EXPECT_EQ(raised_flags(bench), c.first);
    // This WRITE triggers the WRITE-counted faults that fall after the before steps. Examples are
    // the third WRITE in AtTheNthWrite and the second in CountedPerOpcode.
    bench.run(write6(false, 10, 10, 2));
    EXPECT_EQ(raised_flags(bench), c.second);
    EXPECT_EQ(raised_flags(bench), std::vector<unsigned>{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, TapeAlertFault, ::testing::Values(
    // The third WRITE asks for cleaning and still writes its record.
    AlertCase{"AtTheNthWrite", "", "fault opcode 0A at 3 tapealert 20",
              {write6(false, 10, 10, 1), write6(false, 10, 10, 1)}, {}, {20}},
    // Counted among the WRITEs only: the second command is a WRITE too.
    AlertCase{"CountedPerOpcode", "", "fault opcode 0A at 2 tapealert 20,21",
              {tur(), write6(false, 10, 10, 1), tur(), tur()}, {}, {20, 21}},
    AlertCase{"OnTheLogSenseItself", "", "fault opcode 4D at 1 tapealert 3",
              {}, {3}, {}},
    AlertCase{"NthCommandOfAnyKind", "", "fault at 2 tapealert 1",
              {tur(), tur(), tur()}, {1}, {}},
    AlertCase{"AddedToThePowerOnFlags", "tapealert 7", "fault opcode 0A at 1 tapealert 5",
              {write6(false, 10, 10, 1)}, {5, 7}, {}},
    AlertCase{"EveryWriteFromTheNthOn", "", "fault opcode 0A at 1 count 0 tapealert 64",
              {write6(false, 10, 10, 1)}, {64}, {64}}),
    [](const ::testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(TapeAlert, TheFaultCommandCompletesNormally) {
    // A WRITE fault and a READ fault each raise a flag, yet the data goes out and comes back
    // intact and the position advances. The flags from both faults then appear together in
    // ascending order.
    Bench bench(tape_bus("", "fault opcode 0A at 1 tapealert 20\nfault opcode 08 at 1 tapealert 5"));
    bench.run(write6(false, 100, 100, 0x42));
    bench.run(position_is(1, 0x00));
    bench.run(rewind_tape());
    bench.run(read6(false, 100, 100).expect_moved(100).expect_fill(0x42));
    EXPECT_EQ(raised_flags(bench), (std::vector<unsigned>{5, 20}));
}

}  // namespace
}  // namespace zv::emulator::testing
