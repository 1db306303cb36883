// Transfer planning: the figures and warnings of every planning case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "driver/plan.h"
#include "portless_drive.h"
#include "report_capture.h"
#include "tape/patterns.h"

namespace {

using namespace zv;

const std::string NULL_PATTERN = "setting null data pattern\r\n";
const std::string LENGTH_WARNING_0X18400 =
    "WARNING: the maximum write/read data transfer length is not an even multiple of\r\n"
    "the logical block size (length truncated to 0x18400 bytes)\r\n";
const std::string AMOUNT_WARNING_127_976 =
    "WARNING: the total amount of data to write/read is not an even multiple of the\r\n"
    "maximum write/read data transfer length (amount truncated to 127.976 MB)\r\n";

std::string interval_warning(const char* amount) {
    return std::string(
               "WARNING: the amount of data to write/read per status interval is not an even\r\n"
               "multiple of the maximum write/read data transfer length (amount truncated to\r\n") +
           amount + " MB)\r\n";
}

std::string total_warning(const char* amount) {
    return std::string(
               "WARNING: the total amount of data to write/read is not an even multiple of the\r\n"
               "amount of data to write/read per status interval (total amount truncated to\r\n") +
           amount + " MB)\r\n";
}

struct PlanCase {
    const char* name;
    // requested
    std::uint32_t logical_block_size;
    std::uint32_t max_transfer_length;
    double data_amount_mb;
    bool status_interval_given;
    double status_interval_mb;
    // planned
    std::uint32_t block_size;  // in force: 0 is variable block mode
    std::uint32_t blocks_per_command;
    std::uint32_t total_commands;
    std::uint32_t commands_per_interval;
    double interval_mb;
    std::uint32_t interval_count;
    std::uint32_t final_length;
    double final_amount_mb;
    std::string warnings;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// What the run does once the drive is ready: the plan in blocks of
// block_size, then the data buffers of the planned length with the pattern
// in the first. 0, or -1 at the first step that fails.
int plan_and_fill(driver::TransferPlan& plan, const frontend::TestSettings& settings, std::uint32_t block_size,
                  test::PortlessDrive& drive) {
    if (driver::plan_transfers(plan, settings, block_size, drive.session.channels()) != 0) return -1;
    if (tape::allocate_data_buffers(drive.drive, plan.command.length) != 0) return -1;
    return tape::set_data_pattern(drive.drive, plan.command);
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {
protected:
    frontend::TestSettings settings;
    driver::TransferPlan plan;
};

TEST_P(PlanTest, GivesFiguresAndWarnings) {
    const PlanCase& c = GetParam();
    settings.logical_block_size = c.logical_block_size;
    settings.max_transfer_length = c.max_transfer_length;
    settings.data_amount_mb = c.data_amount_mb;
    settings.status_interval_given = c.status_interval_given;
    settings.status_interval_mb = c.status_interval_mb;

    test::Capture capture;
    test::PortlessDrive drive(capture.channels, settings);
    ASSERT_EQ(plan_and_fill(plan, settings, settings.logical_block_size, drive), 0);

    EXPECT_EQ(plan.command.block_size, c.block_size);
    EXPECT_EQ(plan.command.blocks_per_command, c.blocks_per_command);
    EXPECT_EQ(plan.total_commands, c.total_commands);
    EXPECT_EQ(plan.commands_per_interval, c.commands_per_interval);
    EXPECT_DOUBLE_EQ(plan.interval_mb, c.interval_mb);
    EXPECT_EQ(plan.interval_count, c.interval_count);
    EXPECT_EQ(plan.command.length, c.final_length);
    EXPECT_DOUBLE_EQ(plan.amount_mb, c.final_amount_mb);
    // The settings stay as given: the cuts are the plan's.
    EXPECT_EQ(settings.logical_block_size, c.logical_block_size);
    EXPECT_EQ(settings.max_transfer_length, c.max_transfer_length);
    EXPECT_DOUBLE_EQ(settings.data_amount_mb, c.data_amount_mb);
    EXPECT_DOUBLE_EQ(settings.status_interval_mb, c.status_interval_mb);
    EXPECT_EQ(capture.file(), c.warnings + NULL_PATTERN);
    EXPECT_EQ(capture.console(), c.warnings + NULL_PATTERN);
    ASSERT_NE(drive.drive.buffers.read_data, nullptr);
    drive.drive.buffers.read_data[c.final_length - 1] = 1;  // both buffers cover the final length
}

// interval_mb and amounts below are exact binary fractions: 97 blocks of
// 0x400 bytes per command make 97/1024 MB.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTest,
    ::testing::Values(
        PlanCase{"Defaults", 0x400, 0x10000, 128, false, 128, 1024, 64, 2048, 2048, 128.0, 1, 0x10000, 128.0, ""},
        PlanCase{"LengthNotBlockMultiple", 0x400, 100000, 128, false, 128, 1024, 97, 1351, 1351,
                 1351 * 97 / 1024.0, 1, 99328, 1351 * 97 / 1024.0,
                 LENGTH_WARNING_0X18400 + AMOUNT_WARNING_127_976},
        PlanCase{"VariableBlockMode", 0, 100000, 128, false, 128, 0, 100000, 1342, 1342, 1342 * 100000 / 1048576.0,
                 1, 100000, 1342 * 100000 / 1048576.0,
                 "WARNING: the total amount of data to write/read is not an even multiple of the\r\n"
                 "maximum write/read data transfer length (amount truncated to 127.983 MB)\r\n"},
        PlanCase{"Interval10MB", 0x400, 0x10000, 128, true, 10, 1024, 64, 1920, 160, 10.0, 12, 0x10000, 120.0,
                 total_warning("120.000")},
        PlanCase{"IntervalAboveAmount", 0x400, 0x10000, 128, true, 200, 1024, 64, 2048, 2048, 128.0, 1, 0x10000,
                 128.0, ""},
        PlanCase{"IntervalZero", 0x400, 0x10000, 128, true, 0, 1024, 64, 2048, 2048, 128.0, 1, 0x10000, 128.0, ""},
        PlanCase{"IntervalNotGiven", 0x400, 0x10000, 128, false, 10, 1024, 64, 2048, 2048, 128.0, 1, 0x10000, 128.0,
                 ""},
        PlanCase{"IntervalEqualsAmount", 0x400, 0x10000, 64, true, 64, 1024, 64, 1024, 1024, 64.0, 1, 0x10000, 64.0,
                 ""},
        PlanCase{"LengthAndIntervalTruncated", 0x400, 100000, 128, true, 10, 1024, 97, 1260, 105, 105 * 97 / 1024.0,
                 12, 99328, 12 * 105 * 97 / 1024.0,
                 LENGTH_WARNING_0X18400 + AMOUNT_WARNING_127_976 + interval_warning("9.946") +
                     total_warning("119.355")},
        PlanCase{"CommandLongerThanInterval", 0x400, 0x200000, 128, true, 1, 1024, 2048, 0, 0, 0.0, 0, 0x200000, 0.0,
                 interval_warning("0.000") + total_warning("0.000")}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });
// clang-format on

// Plans that READ(6)/WRITE(6) cannot carry out are refused with one line,
// never wrapped or cut: a run of none of the data asked for would pass. The
// plan keeps the figures as far as it cut them, which the summary shows.
TEST(PlanFailure, PlansTheCommandsCannotCarryAreRefused) {
    struct Case {
        bool from_drive;  // "/lbsize ms": the block size is the drive's
        std::uint32_t block_size;
        std::uint32_t max_transfer_length;
        double data_amount_mb;
        std::string message;
        std::uint32_t length_in_force;
    };
    // clang-format off
    const Case cases[] = {
        // 5,000,000 MB in 1 KB commands: 5,120,000,000 commands.
        {false, 0x400, 0x400, 5000000,
         "ERROR: 5000000 MB in commands of 0x400 bytes needs more than 4294967295 commands\r\n", 0x400},
        {false, 0, 1, 4096, "ERROR: 4096 MB in commands of 0x1 bytes needs more than 4294967295 commands\r\n", 1},
        // The count is of commands of the cut length.
        {false, 0x400, 0x401, 5000000,
         "WARNING: the maximum write/read data transfer length is not an even multiple of\r\n"
         "the logical block size (length truncated to 0x400 bytes)\r\n"
         "ERROR: 5000000 MB in commands of 0x400 bytes needs more than 4294967295 commands\r\n", 0x400},
        // A block size read from the drive meets the same limits as one given.
        {true, 0, 0x1000000, 64, "ERROR: variable block mode takes at most 0xFFFFFF bytes per command (\"/maxtl\")\r\n",
         0x1000000},
        {true, 1, 0x1000000, 64, "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")\r\n",
         0x1000000},
        {true, 0x1000000, 0x1000000, 64, "ERROR: logical block size cannot be greater than 0xFFFFFF bytes\r\n",
         0x1000000},
        // The limit is on the cut length: 0x3000001 bytes are 0x1000000 blocks of 3.
        {true, 3, 0x3000001, 64,
         "WARNING: the maximum write/read data transfer length is not an even multiple of\r\n"
         "the logical block size (length truncated to 0x3000000 bytes)\r\n"
         "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")\r\n", 0x3000000},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        frontend::TestSettings settings;
        settings.block_size_from_mode_sense = c.from_drive;
        if (!c.from_drive) settings.logical_block_size = c.block_size;
        settings.max_transfer_length = c.max_transfer_length;
        settings.data_amount_mb = c.data_amount_mb;
        test::Capture capture;
        test::PortlessDrive drive(capture.channels, settings);
        driver::TransferPlan plan;
        EXPECT_EQ(plan_and_fill(plan, settings, c.block_size, drive), -1);
        EXPECT_EQ(capture.file(), c.message);
        const driver::TransferInForce in_force = driver::transfer_in_force(plan);
        EXPECT_EQ(in_force.block_size, c.block_size);
        EXPECT_EQ(in_force.length, c.length_in_force);
        EXPECT_DOUBLE_EQ(in_force.amount_mb, c.data_amount_mb);
    }
    // One command fewer than the limit still plans.
    frontend::TestSettings settings;
    settings.logical_block_size = 0;
    settings.max_transfer_length = 0x100000;
    settings.data_amount_mb = 4294967295.0;
    test::Capture capture;
    test::PortlessDrive drive(capture.channels, settings);
    driver::TransferPlan plan;
    EXPECT_EQ(plan_and_fill(plan, settings, 0, drive), 0);
    EXPECT_EQ(plan.total_commands, 4294967295u);
}

TEST(PlanFailure, MissingPatternFileFailsThePlan) {
    frontend::TestSettings settings;
    settings.data_pattern = frontend::PATTERN_USER_FILE;
    settings.pattern_file_name = "/nonexistent/zv-pattern.bin";
    test::Capture capture;
    test::PortlessDrive drive(capture.channels, settings);
    driver::TransferPlan plan;
    EXPECT_EQ(plan_and_fill(plan, settings, settings.logical_block_size, drive), -1);
    EXPECT_EQ(capture.console(),
              "setting user-defined data pattern (input file = \"/nonexistent/zv-pattern.bin\")\r\n"
              "ERROR: cannot open \"/nonexistent/zv-pattern.bin\" for input\r\n");
}

TEST(CountFromDouble, TruncatesAndKeepsLow32Bits) {
    struct Case {
        double value;
        std::uint32_t count;
    };
    const double two_to_63 = 9223372036854775808.0;
    // clang-format off
    const Case cases[] = {
        {0.0, 0},
        {3.999, 3},
        {4294967295.0, 0xFFFFFFFFu},
        {4294967296.0 + 5.0, 5},
        {-1.5, 0xFFFFFFFFu},  // -1 as a 64-bit integer
        {two_to_63, 0},
        {two_to_63 / 2, 0},  // 2^62: low 32 bits all zero
        {two_to_63 / 2 + 4096.0, 4096},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(driver::count_from_double(c.value), c.count) << c.value;
}

}  // namespace
