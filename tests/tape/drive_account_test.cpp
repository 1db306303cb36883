// The drive's account of each interval: the growth of its counters between
// two readings, the line that shows it, and the phase's tape metres per GB
// with the intervals where they rose (repositioning).
#include <string>
#include <vector>

#include "drive_fixture.h"
#include "log_page_builder.h"
#include "tape/drive_account.h"

namespace zv::test {
namespace {

// The three pages as a drive answers them after it moved to_medium bytes
// (half the host's), metres of tape and data sets, with retries and passes.
std::vector<Answer> readings(std::uint64_t to_medium, std::uint64_t metres, std::uint64_t data_sets,
                             std::uint64_t retries, std::uint64_t passes) {
    return {
        good(OP_LOG_SENSE, log_page(0x0C, parameters({{0, counter(to_medium * 2, 8)}, {1, counter(to_medium, 8)}}))),
        good(OP_LOG_SENSE, log_page(0x14, parameters({{0x0004, counter(metres, 8)}}))),
        good(OP_LOG_SENSE, log_page(0x17, parameters({{0x0002, counter(data_sets)},
                                                      {0x0003, counter(retries)},
                                                      {0x0101, counter(passes)},
                                                      {0x0102, counter(passes)}}))),
    };
}

tape::HealthSnapshot listing(std::vector<std::uint8_t> pages) {
    tape::HealthSnapshot snapshot;
    snapshot.pages_state = tape::PieceState::read;
    snapshot.supported_pages = std::move(pages);
    return snapshot;
}

class DriveAccountTest : public DriveTest {
protected:
    tape::DriveAccount account;

    void script(const std::vector<Answer>& answers) {
        port.answers.insert(port.answers.end(), answers.begin(), answers.end());
    }
};

TEST_F(DriveAccountTest, EachIntervalCountsFromTheLastReading) {
    account.choose(listing({0x00, 0x02, 0x0C, 0x14, 0x17, 0x2E}));
    ASSERT_TRUE(account.active());
    script(readings(1000, 500, 10, 1, 0));
    script(readings(1000 + 268435456, 508, 13, 1, 1));
    ASSERT_EQ(account.begin_phase(*drive, true), 0);
    tape::IntervalAccount interval;
    ASSERT_EQ(account.end_interval(*drive, 512.0, interval), 0);
    expect_commands_as_scripted();
    EXPECT_TRUE(interval.read);
    EXPECT_EQ(interval.medium_bytes, 268435456u);
    EXPECT_EQ(interval.host_bytes, 536870912u);
    EXPECT_EQ(interval.metres, 8u);
    EXPECT_EQ(interval.data_sets, 3u);
    EXPECT_EQ(interval.retries, 0u);
    EXPECT_EQ(interval.passes, 2u);
    tape::print_interval_account(channels, interval, true);
    EXPECT_EQ(console_text(),
              "  drive: 256.000 MB to the medium (2.0 to 1), 8 m of tape, 3 data sets, 0 retries, 2 medium passes\r\n");
}

// Metres per GB of each interval against the phase's median: the interval
// that took three times the tape is the one that repositioned.
TEST_F(DriveAccountTest, PhaseFlagsIntervalsAboveTheMedianByHalf) {
    account.choose(listing({0x0C, 0x14}));
    const std::uint64_t metres[] = {0, 10, 20, 30, 60, 70, 80};  // per 1024 MB: 10 10 10 30 10 10
    std::vector<Answer> answers;
    for (const std::uint64_t m : metres) {
        const std::vector<Answer> both = readings(0, m, 0, 0, 0);
        answers.push_back(both[0]);
        answers.push_back(both[1]);
    }
    script(answers);
    ASSERT_EQ(account.begin_phase(*drive, true), 0);
    for (int i = 0; i < 6; ++i) {
        tape::IntervalAccount interval;
        ASSERT_EQ(account.end_interval(*drive, 1024.0, interval), 0);
    }
    const tape::PhaseAccount phase = account.end_phase();
    ASSERT_TRUE(phase.known);
    EXPECT_DOUBLE_EQ(phase.metres_per_gb, 80.0 / 6.0);
    EXPECT_EQ(phase.repositioning, (std::vector<std::uint32_t>{4}));
    tape::print_phase_account(channels, phase, true);
    EXPECT_EQ(console_text(),
              "  drive: 13.3 m of tape per GB written; intervals above the median by more than half: 4\r\n");
    // A phase that ended at its filemarks has no account.
    EXPECT_FALSE(account.end_phase().known);
}

// A page that fails in an interval: that interval is "not read", the phase
// has no metres per GB, and the next interval counts from the last good
// reading.
TEST_F(DriveAccountTest, FailedReadingLeavesTheIntervalUnread) {
    account.choose(listing({0x14}));
    script({good(OP_LOG_SENSE, log_page(0x14, parameters({{0x0004, counter(100, 8)}}))),
            check(OP_LOG_SENSE, 0x04, 0x44, 0x00),
            good(OP_LOG_SENSE, log_page(0x14, parameters({{0x0004, counter(130, 8)}})))});
    ASSERT_EQ(account.begin_phase(*drive, false), 0);
    tape::IntervalAccount first;
    tape::IntervalAccount second;
    ASSERT_EQ(account.end_interval(*drive, 100.0, first), 0);
    ASSERT_EQ(account.end_interval(*drive, 100.0, second), 0);
    EXPECT_FALSE(first.read);
    EXPECT_EQ(second.metres, 30u);
    EXPECT_FALSE(account.end_phase().known);
    tape::print_interval_account(channels, first, false);
    tape::print_interval_account(channels, second, false);
    EXPECT_EQ(console_text(),
              "  drive: not read (page 14h: LOG SENSE: sense key 4h, ASC 44h, ASCQ 00h)\r\n"
              "  drive: 30 m of tape\r\n");
}

// Without the sequential-access page, the amounts come from the Data
// Compression page's whole MB (10^6 bytes) and the bytes beyond them.
TEST_F(DriveAccountTest, AmountsFromTheDataCompressionPage) {
    account.choose(listing({0x1B}));
    const auto page = [](std::uint64_t mb, std::uint64_t bytes) {
        return good(OP_LOG_SENSE, log_page(0x1B, parameters({{0x0002, counter(mb * 3)},
                                                             {0x0003, counter(bytes)},
                                                             {0x0004, counter(mb)},
                                                             {0x0005, counter(bytes)}})));
    };
    script({page(10, 999999), page(20, 1)});
    ASSERT_EQ(account.begin_phase(*drive, false), 0);
    tape::IntervalAccount interval;
    ASSERT_EQ(account.end_interval(*drive, 10.0, interval), 0);
    EXPECT_EQ(interval.medium_bytes, 9000002u);
    EXPECT_EQ(interval.host_bytes, 29000002u);
    double ratio = 0.0;
    EXPECT_TRUE(interval.compression_ratio(ratio));
    EXPECT_FALSE(interval.has_metres);
}

TEST_F(DriveAccountTest, InactiveWithoutThePages) {
    account.choose(listing({0x00, 0x02, 0x03, 0x2E}));
    EXPECT_FALSE(account.active());
    tape::HealthSnapshot unread;
    account.choose(unread);
    EXPECT_FALSE(account.active());
}

}  // namespace
}  // namespace zv::test
