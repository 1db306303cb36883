// The statistics a drive keeps of what it did: LOG SENSE pages 14h (device
// statistics), 17h (volume statistics) and 1Bh (data compression), the tape
// they say moved as data, rewinds and spaces move it, and the repositions
// of a host that cannot keep the tape streaming.
#include <chrono>
#include <string>
#include <thread>

#include "tests/emulator/harness.h"

namespace zv::emulator::testing {
namespace {

constexpr std::uint8_t ILLEGAL = 0x05;

using Bytes = std::vector<std::uint8_t>;

struct Expected {
    std::uint16_t code;
    std::uint8_t length;
    std::uint64_t value;
};

// A whole page as a drive sends it: header, then each parameter with control
// byte 60h and its value big-endian; with `zero` every value 0.
Bytes page_bytes(std::uint8_t page, const std::vector<Expected>& parameters, bool zero = false) {
    Bytes data = {page, 0, 0, 0};
    for (const Expected& p : parameters) {
        data.insert(data.end(), {b(p.code, 8), b(p.code, 0), 0x60, p.length});
        for (int i = p.length - 1; i >= 0; --i)
            data.push_back(zero ? 0 : static_cast<std::uint8_t>(p.value >> (8 * i)));
    }
    data[2] = b(static_cast<std::uint32_t>(data.size() - 4), 8);
    data[3] = b(static_cast<std::uint32_t>(data.size() - 4), 0);
    return data;
}

// A page read whole (as far as its page length says).
Bytes read_bytes(Bench& bench, std::uint8_t page, std::uint8_t pc = 1, std::uint16_t pointer = 0) {
    bench.run(log_sense(page, 1024, pc, pointer));
    const Bytes& data = bench.buffer();
    const std::uint32_t length = 4 + ((std::uint32_t(data[2]) << 8) | data[3]);
    return Bytes(data.begin(), data.begin() + std::min<std::uint32_t>(length, 1024));
}

std::uint64_t value_of(Bench& bench, std::uint8_t page, std::uint16_t code) {
    const auto parameters = read_page(bench, page);
    EXPECT_TRUE(parameters.count(code)) << "page " << int(page) << " parameter " << code;
    return parameters.count(code) ? parameters.at(code).value : 0;
}

std::uint64_t metres(Bench& bench) { return value_of(bench, 0x14, 0x0004); }

// A known run on a short, sparse tape: 10 m of 1 MB each, 2:1 compression,
// 100 MB (104.8 decimal MB) of room. 12 MB written (6 MB on the tape, past
// its middle at 5 MB) and one write that fails with a medium error; rewound
// (6 m back, past the middle again); 5.5 MB read (2.75 MB from the tape) and
// one read that fails with a medium error.
class AfterKnownData : public ::testing::Test {
protected:
    AfterKnownData()
        : bench(tape_bus("tape_length_m 10 density_mb_per_m 1 compression 2.0 rwr_permille 10 ecc_permille 6 "
                         "capacity_mb 100 block_size 1000",
                         "fault opcode 0A at 2 status 02 sense 3/0C/00\n"
                         "fault opcode 08 at 2 status 02 sense 3/11/00\n")) {
        bench.run(write6(true, 12000, 12000000, 0x5A));
        bench.run(write6(true, 1, 1000, 0).expect_check(0x03, 0x0C, 0x00).expect_moved(0));
        bench.run(rewind_tape());
        bench.run(read6(true, 5500, 5500000).expect_moved(5500000));
        bench.run(read6(true, 1, 1000).expect_check(0x03, 0x11, 0x00).expect_moved(0));
    }
    Bench bench;
};

// Metres: 6 + 2.75 on the data, 6 rewinding = 14.75.
const std::vector<Expected> device_statistics = {
    {0x0000, 8, 1}, {0x0001, 8, 0}, {0x0002, 8, 0}, {0x0003, 8, 0}, {0x0004, 8, 14},
    {0x000C, 8, 1}, {0x000D, 8, 1}, {0x000E, 8, 1}, {0x000F, 8, 1},
};
// Data sets of 2.4 MB: 6 / 2.4 written, 2.75 / 2.4 read. Retries: 12 MB x 10
// per mille / 1024 = 117 rewrites; 5.5 MB x 6 per mille / 1024 = 32 ECC
// corrections. Middle passes: writing past it, and rewinding.
const std::vector<Expected> volume_statistics = {
    {0x0000, 1, 1},  {0x0001, 8, 1}, {0x0002, 8, 2},   {0x0003, 8, 117}, {0x0004, 8, 1}, {0x0007, 8, 1},
    {0x0008, 8, 32}, {0x0009, 8, 1}, {0x0016, 8, 104}, {0x0017, 8, 6},   {0x0101, 8, 1}, {0x0102, 8, 2},
};
const std::vector<Expected> data_compression = {
    {0x0000, 2, 200}, {0x0001, 2, 200}, {0x0002, 4, 5}, {0x0003, 4, 500000}, {0x0004, 4, 2}, {0x0005, 4, 750000},
    {0x0006, 4, 12},  {0x0007, 4, 0},   {0x0008, 4, 6}, {0x0009, 4, 0},      {0x0100, 1, 1},
};

struct PageLayout {
    std::uint8_t page;
    const std::vector<Expected>& parameters;
    std::size_t size;  // header included
};
const std::vector<PageLayout> layouts = {
    {0x14, device_statistics, 4 + 9 * 12},
    {0x17, volume_statistics, 4 + 5 + 11 * 12},
    {0x1B, data_compression, 4 + 2 * 6 + 8 * 8 + 5},
};

TEST_F(AfterKnownData, PagesAreByteExact) {
    for (const PageLayout& layout : layouts) {
        SCOPED_TRACE("page " + std::to_string(layout.page));
        const Bytes expected = page_bytes(layout.page, layout.parameters);
        EXPECT_EQ(expected.size(), layout.size);
        EXPECT_EQ(read_bytes(bench, layout.page), expected);
        // Thresholds and defaults: the same parameters, all 0.
        for (std::uint8_t pc : {0, 2, 3})
            EXPECT_EQ(read_bytes(bench, layout.page, pc), page_bytes(layout.page, layout.parameters, true));
    }
}

TEST_F(AfterKnownData, AllocationLengthCutsThePageAndKeepsItsLength) {
    for (const PageLayout& layout : layouts) {
        const Bytes whole = page_bytes(layout.page, layout.parameters);
        for (std::uint32_t allocation :
             {0u, 1u, 4u, 17u, std::uint32_t(whole.size() - 1), std::uint32_t(whole.size()), 1000u}) {
            SCOPED_TRACE("page " + std::to_string(layout.page) + " allocation " + std::to_string(allocation));
            const std::uint32_t expected = std::min<std::uint32_t>(allocation, std::uint32_t(whole.size()));
            bench.run(log_sense(layout.page, static_cast<std::uint16_t>(allocation)).expect_moved(expected));
            EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + expected, bench.buffer().begin()));
        }
    }
}

TEST_F(AfterKnownData, ParameterPointerStartsTheList) {
    // From 0005h of page 17h: 0007h is the first code at or above it.
    const std::vector<Expected> from_7(volume_statistics.begin() + 5, volume_statistics.end());
    EXPECT_EQ(read_bytes(bench, 0x17, 1, 0x0005), page_bytes(0x17, from_7));
    EXPECT_EQ(read_bytes(bench, 0x1B, 1, 0x0100), page_bytes(0x1B, {{0x0100, 1, 1}}));
    EXPECT_EQ(read_bytes(bench, 0x14, 1, 0x000F), page_bytes(0x14, {{0x000F, 8, 1}}));
    bench.run(log_sense(0x14, 255, 1, 0x0010).expect_check(ILLEGAL, 0x24, 0x00));
    bench.run(log_sense(0x17, 255, 1, 0x0103).expect_check(ILLEGAL, 0x24, 0x00));
    bench.run(log_sense(0x1B, 255, 1, 0x0101).expect_check(ILLEGAL, 0x24, 0x00));
}

TEST_F(AfterKnownData, StatisticsAgreeWithTheOtherPages) {
    const auto device = read_page(bench, 0x14), volume = read_page(bench, 0x17), compression = read_page(bench, 0x1B);
    const auto write_errors = read_page(bench, 0x02), read_errors = read_page(bench, 0x03);
    const auto sequential = read_page(bench, 0x0C);
    EXPECT_EQ(volume.at(0x0003).value, write_errors.at(0x0002).value);
    EXPECT_EQ(volume.at(0x0008).value, read_errors.at(0x0003).value);
    EXPECT_EQ(volume.at(0x0004).value, write_errors.at(0x0006).value);
    EXPECT_EQ(volume.at(0x0009).value, read_errors.at(0x0006).value);
    EXPECT_EQ(device.at(0x000E).value, write_errors.at(0x0006).value);
    EXPECT_EQ(device.at(0x000F).value, read_errors.at(0x0006).value);
    EXPECT_EQ(device.at(0x0000).value, volume.at(0x0001).value);  // one volume: its threads are the loads
    // Page 1Bh in MB and bytes, page 0Ch in bytes: to host, from medium, from host, to medium.
    const std::uint16_t sequential_codes[] = {0x0003, 0x0002, 0x0000, 0x0001};
    for (std::uint16_t i = 0; i < 4; ++i) {
        const std::uint64_t bytes =
            compression.at(std::uint16_t(2 + 2 * i)).value * 1000000 + compression.at(std::uint16_t(3 + 2 * i)).value;
        EXPECT_EQ(bytes, sequential.at(sequential_codes[i]).value) << "page 1Bh parameter " << 2 + 2 * i;
    }
}

// The counters of data and errors start again; what counts the drive's and
// the tape's life does not.
TEST_F(AfterKnownData, LogSelectResetsDataAndErrorsNotLifetimes) {
    bench.run(cdb({0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read_bytes(bench, 0x14), page_bytes(0x14, {{0x0000, 8, 1},
                                                         {0x0001, 8, 0},
                                                         {0x0002, 8, 0},
                                                         {0x0003, 8, 0},
                                                         {0x0004, 8, 14},
                                                         {0x000C, 8, 1},
                                                         {0x000D, 8, 0},
                                                         {0x000E, 8, 0},
                                                         {0x000F, 8, 0}}));
    EXPECT_EQ(read_bytes(bench, 0x17), page_bytes(0x17, {{0x0000, 1, 1},
                                                         {0x0001, 8, 1},
                                                         {0x0002, 8, 0},
                                                         {0x0003, 8, 0},
                                                         {0x0004, 8, 0},
                                                         {0x0007, 8, 0},
                                                         {0x0008, 8, 0},
                                                         {0x0009, 8, 0},
                                                         {0x0016, 8, 104},
                                                         {0x0017, 8, 6},
                                                         {0x0101, 8, 1},
                                                         {0x0102, 8, 2}}));
    // Nothing counted: the ratio in force.
    EXPECT_EQ(read_bytes(bench, 0x1B), page_bytes(0x1B, {{0x0000, 2, 200},
                                                         {0x0001, 2, 200},
                                                         {0x0002, 4, 0},
                                                         {0x0003, 4, 0},
                                                         {0x0004, 4, 0},
                                                         {0x0005, 4, 0},
                                                         {0x0006, 4, 0},
                                                         {0x0007, 4, 0},
                                                         {0x0008, 4, 0},
                                                         {0x0009, 4, 0},
                                                         {0x0100, 1, 1}}));
    // The tape goes on from where it is: 2.75 MB in, 3 MB more on the tape
    // (6 MB written) take it past the middle.
    bench.run(write6(true, 6000, 6000000, 0x11));
    EXPECT_EQ(metres(bench), 14u + 3);
    EXPECT_EQ(value_of(bench, 0x17, 0x0102), 3u);
    EXPECT_EQ(value_of(bench, 0x17, 0x0002), 1u);
}

// What the tape does as the drive moves it: metres (page 14h 0004h), passes
// of its beginning and middle (page 17h 0101h, 0102h), loads (page 14h
// 0000h, page 17h 0001h).
struct MotionCase {
    const char* name;
    std::string description;  // options of the drive, faults on the next lines
    std::vector<Step> steps;
    std::uint64_t metres, beginning, middle, loads;
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class Motion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(Motion, FollowsTheDataAndTheTape) {
    const MotionCase& c = GetParam();
    Bench bench(tape_bus(c.description));
    bench.run_all(c.steps);
    const auto device = read_page(bench, 0x14), volume = read_page(bench, 0x17);
    EXPECT_EQ(device.at(0x0004).value, c.metres) << "metres";
    EXPECT_EQ(volume.at(0x0101).value, c.beginning) << "beginning of medium passes";
    EXPECT_EQ(volume.at(0x0102).value, c.middle) << "middle of medium passes";
    EXPECT_EQ(device.at(0x0000).value, c.loads) << "loads";
    EXPECT_EQ(volume.at(0x0001).value, c.loads) << "thread count";
}

// Blocks of 1 MB; MB_TAPE carries 1 MB a metre.
Step write_mb(std::uint32_t mb) { return write6(true, mb, mb * 1000000, 0x33); }
Step read_mb(std::uint32_t mb) { return read6(true, mb, mb * 1000000).expect_moved(std::int64_t{mb} * 1000000); }
Step unload() { return load_unload(0x00); }
Step load() { return load_unload(0x01); }
const std::string MB_TAPE = "density_mb_per_m 1 block_size 1000000 ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tape, Motion, ::testing::Values(
    MotionCase{"DataMovesItsLengthAtTheDensity", MB_TAPE, {write_mb(3)}, 3, 0, 0, 1},
    MotionCase{"DenserTapeMovesLess", "density_mb_per_m 2 block_size 1000000", {write_mb(8)}, 4, 0, 0, 1},
    MotionCase{"CompressedDataMovesLess", MB_TAPE + "compression 2.0", {write_mb(4)}, 2, 0, 0, 1},
    MotionCase{"ReadingMovesItToo", MB_TAPE, {write_mb(2), rewind_tape(), read_mb(2)}, 6, 1, 0, 1},
    MotionCase{"FilemarksTakeNone", MB_TAPE, {write_filemarks(5)}, 0, 0, 0, 1},
    MotionCase{"RewindAtTheBeginningMovesNothing", MB_TAPE, {rewind_tape(), rewind_tape()}, 0, 0, 0, 1},
    // The middle of a 10 m tape is 5 m in: passed writing and rewinding.
    MotionCase{"RewindFromBeyondTheMiddle", MB_TAPE + "tape_length_m 10", {write_mb(7), rewind_tape()}, 14, 1, 2, 1},
    // 2 m wraps: 9 MB runs 4.5 wraps, past five middles, and ends 1 m from the
    // beginning end, past the middle of its wrap.
    MotionCase{"EveryWrapPassesTheMiddle", MB_TAPE + "tape_length_m 2", {write_mb(9), rewind_tape()}, 10, 1, 6, 1},
    // 6 + 6 back + 6 to end of data + 3 back, each across the middle.
    MotionCase{"SpacingWindsTheTape", MB_TAPE + "tape_length_m 10",
               {write_mb(6), rewind_tape(), space(3, 0), space(0, -3)}, 21, 1, 4, 1},
    MotionCase{"SpacingStoppedByAFilemarkStillMoves", MB_TAPE,
               {write_mb(2), write_filemarks(1), write_mb(2), rewind_tape(),
                space(0, 5).expect_check(0x80, 0x00, 0x01, 3)}, 4 + 4 + 2, 1, 0, 1},
    MotionCase{"UnloadRewindsAndLoadThreads", MB_TAPE, {write_mb(3), unload(), load()}, 6, 1, 0, 2},
    MotionCase{"LoadOfALoadedTapeIsNoThread", MB_TAPE, {load(), load()}, 0, 0, 0, 1},
    MotionCase{"UnloadedAtPowerOn", "unloaded", {load()}, 0, 0, 0, 1},
    MotionCase{"TapeArrivesAfterPolls", "load_no_medium 2",
               {load().expect_check(0x02, 0x3A, 0x00), tur().expect_check(0x02, 0x3A, 0x00),
                tur().expect_check(0x02, 0x3A, 0x00), tur()}, 0, 0, 0, 2},
    MotionCase{"RepositionFaultAddsItsTape", MB_TAPE + "reposition_m 7 reposition_ms 0\nfault opcode 0A at 2 reposition",
               {write_mb(1), write_mb(1), write_mb(1)}, 3 + 7, 0, 0, 1},
    MotionCase{"RepositionOnAnyCommandByDefault3m", "\nfault at 2 count 2 reposition",
               {tur(), tur(), tur(), tur()}, 6, 0, 0, 1}),
    [](const ::testing::TestParamInfo<MotionCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Compression, RatioAndMediumCountsFollowTheRatioInForce) {
    Bench bench(tape_bus("compression 3.0 block_size 1000000"));
    const auto page_1b = [&] { return read_page(bench, 0x1B); };
    EXPECT_EQ(page_1b().at(0x0001).value, 300u);
    bench.run(mode_select_compression(false));
    // Compression off: ratio 1, before and after data.
    EXPECT_EQ(page_1b().at(0x0001).value, 100u);
    EXPECT_EQ(page_1b().at(0x0100).value, 0u);
    bench.run(write_mb(2));
    EXPECT_EQ(page_1b().at(0x0001).value, 100u);
    EXPECT_EQ(page_1b().at(0x0008).value, 2u);
    // On again: 3 MB more take 1 MB; the 2 MB written before keep theirs.
    bench.run(mode_select_compression(true));
    bench.run(write_mb(3));
    const auto page = page_1b();
    EXPECT_EQ(page.at(0x0100).value, 1u);
    EXPECT_EQ(page.at(0x0006).value, 5u);
    EXPECT_EQ(page.at(0x0008).value, 3u);
    EXPECT_EQ(page.at(0x0001).value, 166u);  // 5 / 3
    EXPECT_EQ(read_page(bench, 0x0C).at(0x0001).value, 3000000u);
    EXPECT_EQ(read_page(bench, 0x30).at(0x0001).value, 3000000u / 1024);
    // What is read counts at the ratio in force as it is read.
    bench.run(rewind_tape());
    bench.run(read_mb(5));
    EXPECT_EQ(page_1b().at(0x0004).value, 1u);
    EXPECT_EQ(page_1b().at(0x0005).value, 666666u);
    EXPECT_EQ(page_1b().at(0x0000).value, 300u);
}

double seconds_for(Bench& bench, const std::vector<Step>& steps) {
    const auto start = std::chrono::steady_clock::now();
    bench.run_all(steps);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The host's view: metres per GB of a stretch of WRITEs that each make the
// drive reposition, against the rest, with the default tape and reposition.
TEST(Reposition, FaultStretchShowsInMetresPerGigabyte) {
    Bench bench(tape_bus("", "fault opcode 0A at 200 count 50 reposition\n"));
    const Step write = write6(false, 1048576, 1048576, 0x44);
    const auto stretch = [&](int writes) {
        const std::uint64_t before = metres(bench);
        const double seconds = seconds_for(bench, std::vector<Step>(static_cast<std::size_t>(writes), write));
        const double gb = writes * 1048576.0 / 1e9;
        return std::pair<double, double>{double(metres(bench) - before) / gb, seconds};
    };
    const double first = stretch(199).first;
    const auto [faulty, faulty_seconds] = stretch(50);
    const double last = stretch(151).first;
    EXPECT_GT(faulty, 2 * std::max(first, last)) << first << " " << faulty << " " << last;
    EXPECT_GE(faulty_seconds, 50 * 0.002);  // 2 ms lost each
    // 3 m a reposition, on top of the data's 0.85 m.
    EXPECT_GE(faulty * 50 * 1048576.0 / 1e9, 150.0);
}

TEST(Reposition, SlowHostMakesTheDriveReposition) {
    Bench bench(tape_bus("min_stream_mbps 100 reposition_m 10 reposition_ms 20 density_mb_per_m 1"));
    const Step write = write6(false, 65536, 65536, 0x45);
    bench.run(write);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        // 64 KB at 100 MB/s take 0.6 ms: 5 ms later the buffer has run dry.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bench.run(write);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(metres(bench), 5u * 10);  // 384 KB of data are under a metre
    EXPECT_GE(seconds, 5 * 0.005 + 5 * 0.020);
    // Reading as slowly too.
    bench.run(rewind_tape());
    const std::uint64_t before = metres(bench);
    bench.run(read6(false, 65536, 65536).expect_moved(65536));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.run(read6(false, 65536, 65536).expect_moved(65536));
    EXPECT_EQ(metres(bench), before + 10);
}

TEST(Reposition, HostThatKeepsUpMovesNoExtraTape) {
    // 1 MB at 1 MB/s take a second; the commands follow each other at once.
    Bench bench(tape_bus("min_stream_mbps 1 density_mb_per_m 1 block_size 1000000"));
    bench.run_all(std::vector<Step>(20, write_mb(1)));
    EXPECT_EQ(metres(bench), 20u);
}

TEST(Reposition, TapeStoppedByTheHostStartsAFreshStream) {
    // A rewind or a space stops the tape anyway: the first data command after
    // it has nothing to keep up with.
    Bench bench(tape_bus("min_stream_mbps 1000 density_mb_per_m 1 block_size 1000000"));
    bench.run(write_mb(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.run(rewind_tape());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.run(read_mb(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.run(space(3, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.run(write_mb(1));
    EXPECT_EQ(metres(bench), 1u + 1 + 1 + 0 + 1);
}

TEST(Reposition, TimeInTheDriveIsNotTheHostBeingSlow) {
    // Each 1 MB WRITE takes 30 ms in the drive, three times what 1 MB at
    // 100 MB/s take; the host sends the next one at once.
    Bench bench(tape_bus("delay_ms 30 min_stream_mbps 100 density_mb_per_m 1"));
    bench.run_all(std::vector<Step>(4, write6(false, 1048576, 1048576, 0x46)));
    EXPECT_EQ(metres(bench), 4u);  // 4.19 MB of data, no repositions
}

TEST(Reposition, SpeedCapDoesNotMakeUpTheLostTime) {
    // 50 ms of data and 40 ms lost for each of three WRITEs.
    Bench bench(tape_bus("speed_mbps 20 reposition_ms 40", "fault opcode 0A at 1 count 0 reposition\n"));
    EXPECT_GE(seconds_for(bench, std::vector<Step>(3, write6(false, 1048576, 1048576, 0x47))), 3 * 0.090 - 0.005);
}

TEST(Reposition, FaultCommandCompletesNormally) {
    Bench bench(tape_bus("reposition_ms 0", "fault opcode 0A at 1 reposition\nfault opcode 08 at 1 reposition\n"));
    bench.run(write6(false, 100, 100, 0x42));
    bench.run(position_is(1, 0x00));
    bench.run(rewind_tape());
    bench.run(read6(false, 100, 100).expect_moved(100).expect_fill(0x42));
    EXPECT_EQ(metres(bench), 6u);
}

}  // namespace
}  // namespace zv::emulator::testing
