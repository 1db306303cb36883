// Data patterns, buffer allocation and the compare.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/output/output.h"
#include "portless_drive.h"
#include "report_capture.h"
#include "tape/patterns.h"
#include "tape/transfer.h"

namespace {

using namespace zv;
using test::Capture;
using test::PortlessDrive;

// Checks the tape data-pattern helpers: seeded pseudo-random fill with its offset and count rules,
// and the pattern set from the settings. That pattern is zeros, random with or without a per-block
// repeat, or a user file repeated or cut to length. Also covered are loading a buffer from a file,
// the first-difference compare, and page-aligned zeroed allocation. Each test gets its own
// temporary directory for the files it writes, removed afterwards. Most tests build a portless
// drive on a Capture's channels, allocate its buffers for the transfer length before setting the
// pattern, and then compare what the console and file received.
class PatternTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The gtest seed and the test name keep the directories of different tests apart.
        directory_ = std::filesystem::temp_directory_path() /
                     ("zv_patterns_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string write_file(const std::string& name, const std::string& bytes) {
        const auto path = directory_ / name;
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // and closed before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // The first data buffer, over the drive's transfer length.
    // The first length bytes of the pattern buffer.
    static std::vector<std::uint8_t> pattern(const tape::Drive& drive, std::uint32_t length) {
        // Reads the pattern buffer directly; length must not exceed what allocate_data_buffers was
        // given.
        const std::uint8_t* data = drive.buffers.pattern.get();
        return std::vector<std::uint8_t>(data, data + length);
    }
    // The default settings give the null pattern; tests change the pattern options before building
    // a drive.
    frontend::TestSettings settings_;
    // Where the steps that print nothing send their (unexpected) messages.
    frontend::OutputChannels channels_;
    std::filesystem::path directory_;
};

// The first eight bytes from seed 0. Every randomize call reseeds, so any range it fills begins
// with these bytes.
const std::vector<std::uint8_t> SEED_0_START = {0x26, 0x27, 0xF6, 0x85, 0x97, 0x15, 0xAD, 0x1D};

TEST_F(PatternTest, RandomFromSeedZeroStartsWithKnownBytesAtAnyLength) {
    // At lengths 8, 9 and 0x10000, the start must be the same, so the sequence's opening does not
    // depend on the buffer size.
    for (std::uint32_t length : {8u, 9u, 0x10000u}) {
        std::vector<std::uint8_t> buffer(length, 0xEE);
        ASSERT_EQ(tape::randomize_buffer(channels_, 0, buffer.data(), length, 0, length), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 8), SEED_0_START) << length;
    }
}

TEST_F(PatternTest, RandomizeOffsetAndCountRules) {
    struct Case {
        std::uint32_t offset, count;
        std::size_t first, end;  // the randomised range
    };
    // clang-format off
    const Case cases[] = {
        {2, 3, 2, 5},    // inside the buffer
        {2, 0, 2, 16},   // count 0: to the end
        {10, 20, 10, 16},  // past the end: cut at the end
        {17, 4, 0, 4},   // offset beyond the buffer: from 0
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(16, 0xEE);
        // Every case fills a 16-byte buffer. An offset past the end restarts at 0 but keeps the
        // count, so 17 with count 4 fills bytes 0 to 3.
        ASSERT_EQ(tape::randomize_buffer(channels_, 0, buffer.data(), 16, c.offset, c.count), 0);
        for (std::size_t i = 0; i < 16; ++i) {
            if (i < c.first || i >= c.end) {
                EXPECT_EQ(buffer[i], 0xEE) << "offset " << c.offset << " byte " << i;
            } else if (i - c.first < SEED_0_START.size()) {
                // Every call seeds afresh, so the range starts with the seed's first byte.
                EXPECT_EQ(buffer[i], SEED_0_START[i - c.first]) << "offset " << c.offset << " byte " << i;
            }
        }
    }
}

// A null buffer and a zero length each return -1 and write the error line to both outputs, hence
// two copies in each.
TEST_F(PatternTest, RandomizeRefusesNullOrEmptyBuffer) {
    Capture capture;
    std::uint8_t byte = 0;
    EXPECT_EQ(tape::randomize_buffer(capture.channels, 0, nullptr, 16, 0, 0), -1);
    EXPECT_EQ(tape::randomize_buffer(capture.channels, 0, &byte, 0, 0, 0), -1);
    const std::string message = "ERROR: NULL buffer or zero buffer length (buffer not randomized)\r\n";
    EXPECT_EQ(capture.console(), message + message);
    EXPECT_EQ(capture.file(), message + message);
}

// The commands of the default settings: 0x40 blocks of 0x400 bytes.
const tape::CommandTransfer DEFAULT_TRANSFER{0x400, 0x10000, 0x40};

// With default settings, all 0x10000 bytes are zero and the announcement reaches both outputs.
TEST_F(PatternTest, NullPatternIsZerosAndAnnounced) {
    Capture capture;
    PortlessDrive drive(capture.channels, settings_);
    ASSERT_EQ(tape::allocate_data_buffers(drive.drive, DEFAULT_TRANSFER.length), 0);
    ASSERT_EQ(tape::set_data_pattern(drive.drive, DEFAULT_TRANSFER), 0);
    EXPECT_EQ(pattern(drive.drive, DEFAULT_TRANSFER.length), std::vector<std::uint8_t>(0x10000, 0));
    EXPECT_EQ(capture.console(), "setting null data pattern\r\n");
    EXPECT_EQ(capture.file(), "setting null data pattern\r\n");
}

// One 0x400-byte block is filled from seed 0 and copied 63 more times: 0x40 blocks × 0x400 =
// 0x10000 bytes. The announcement gives the seed and the block length.
TEST_F(PatternTest, RandomRepeatCopiesOneLogicalBlock) {
    settings_.data_pattern = frontend::PATTERN_RANDOM;
    settings_.random_repeat = true;
    Capture capture;
    PortlessDrive drive(capture.channels, settings_);
    ASSERT_EQ(tape::allocate_data_buffers(drive.drive, DEFAULT_TRANSFER.length), 0);
    ASSERT_EQ(tape::set_data_pattern(drive.drive, DEFAULT_TRANSFER), 0);
    const std::vector<std::uint8_t> data = pattern(drive.drive, DEFAULT_TRANSFER.length);
    const std::vector<std::uint8_t> block(data.begin(), data.begin() + 0x400);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
              std::vector<std::uint8_t>(SEED_0_START.begin(), SEED_0_START.begin() + 4));
    for (std::size_t copy = 1; copy < 64; ++copy) {
        ASSERT_TRUE(std::equal(block.begin(), block.end(), data.begin() + copy * 0x400)) << copy;
    }
    EXPECT_EQ(capture.file(), "setting pseudo-random data pattern (seed = 0; repeat every 0x400 bytes)\r\n");
}

// Both settings give one unbroken sequence: no repeat with fixed 0x400-byte blocks, and repeat
// with block length 0. Fresh settings on each pass keep the first pass's options from carrying
// over.
TEST_F(PatternTest, RandomWithoutRepeatOrInVariableModeIsOneSequence) {
    for (bool repeat : {false, true}) {
        frontend::TestSettings settings;
        settings.data_pattern = frontend::PATTERN_RANDOM;
        settings.random_repeat = repeat;
        const tape::CommandTransfer transfer =
            repeat ? tape::CommandTransfer{0, 0x1000, 0x1000} : tape::CommandTransfer{0x400, 0x1000, 4};
        Capture capture;
        PortlessDrive drive(capture.channels, settings);
        ASSERT_EQ(tape::allocate_data_buffers(drive.drive, transfer.length), 0);
        ASSERT_EQ(tape::set_data_pattern(drive.drive, transfer), 0);
        std::vector<std::uint8_t> expected(0x1000);
        // The reference comes from one direct call over 0x1000 bytes.
        tape::randomize_buffer(channels_, 0, expected.data(), 0x1000, 0, 0);
        EXPECT_EQ(pattern(drive.drive, transfer.length), expected);
        // A repeat would make byte 0x400 the same as byte 0 again.
        EXPECT_NE(std::vector<std::uint8_t>(expected.begin(), expected.begin() + 8),
                  std::vector<std::uint8_t>(expected.begin() + 0x400, expected.begin() + 0x408));
        EXPECT_EQ(capture.file(), "setting pseudo-random data pattern (seed = 0)\r\n");
    }
}

// The file's bytes fill the length in turn: "abc" over 8 gives abcabcab, and "0123456789" over 4
// is cut to 0123.
TEST_F(PatternTest, UserFileIsRepeatedOrCut) {
    struct Case {
        std::string contents;
        std::uint32_t length;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"abc", 8, "abcabcab"},
        {"abc", 3, "abc"},
        {"x", 5, "xxxxx"},
        {"0123456789", 4, "0123"},
    };
    // clang-format on
    for (const Case& c : cases) {
        settings_.data_pattern = frontend::PATTERN_USER_FILE;
        settings_.pattern_file_name = write_file("pattern.bin", c.contents);
        const tape::CommandTransfer transfer{0, c.length, c.length};
        Capture capture;
        PortlessDrive drive(capture.channels, settings_);
        ASSERT_EQ(tape::allocate_data_buffers(drive.drive, transfer.length), 0);
        ASSERT_EQ(tape::set_data_pattern(drive.drive, transfer), 0) << c.contents;
        const std::vector<std::uint8_t> data = pattern(drive.drive, transfer.length);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.expected);
        EXPECT_EQ(capture.file(),
                  "setting user-defined data pattern (input file = \"" + settings_.pattern_file_name + "\")\r\n");
    }
}

// A missing file and an empty file both fail with -1. The announcement reaches both outputs, but
// the error line only the console.
TEST_F(PatternTest, MissingOrEmptyUserFileFailsOnConsoleOnly) {
    for (bool exists : {false, true}) {
        settings_.data_pattern = frontend::PATTERN_USER_FILE;
        settings_.pattern_file_name = exists ? write_file("empty.bin", "") : (directory_ / "missing.bin").string();
        Capture capture;
        PortlessDrive drive(capture.channels, settings_);
        ASSERT_EQ(tape::allocate_data_buffers(drive.drive, DEFAULT_TRANSFER.length), 0);
        EXPECT_EQ(tape::set_data_pattern(drive.drive, DEFAULT_TRANSFER), -1);
        const std::string announcement =
            "setting user-defined data pattern (input file = \"" + settings_.pattern_file_name + "\")\r\n";
        EXPECT_EQ(capture.console(),
                  announcement + "ERROR: cannot open \"" + settings_.pattern_file_name + "\" for input\r\n");
        EXPECT_EQ(capture.file(), announcement);
    }
}

TEST_F(PatternTest, LoadRefusesMissingArgumentsAndClampsCount) {
    Capture capture;
    std::uint8_t buffer[4] = {};
    std::uint32_t count = 0;
    // Each missing argument returns -1 and prints only on the console.
    EXPECT_EQ(tape::load_buffer_from_file(capture.channels, nullptr, buffer, 4, count), -1);
    EXPECT_EQ(tape::load_buffer_from_file(capture.channels, "x", nullptr, 4, count), -1);
    EXPECT_EQ(tape::load_buffer_from_file(capture.channels, "x", buffer, 0, count), -1);
    const std::string message = "ERROR: no file name, NULL buffer, or zero buffer length (buffer not loaded)\r\n";
    EXPECT_EQ(capture.console(), message + message + message);
    EXPECT_EQ(capture.file(), "");

    const std::string name = write_file("ab.bin", "ab");
    // The count is in and out: 0 or 9 both become the buffer size 4, and the two-byte file repeats
    // to fill it.
    for (std::uint32_t asked : {0u, 9u}) {
        count = asked;
        ASSERT_EQ(tape::load_buffer_from_file(capture.channels, name.c_str(), buffer, 4, count), 0);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(std::string(buffer, buffer + 4), "abab");
    }
    // A count of 3 fills three bytes and leaves the fourth as it was.
    count = 3;
    std::uint8_t partial[4] = {'-', '-', '-', '-'};
    ASSERT_EQ(tape::load_buffer_from_file(capture.channels, name.c_str(), partial, 4, count), 0);
    EXPECT_EQ(std::string(partial, partial + 4), "aba-");
}

// Returns the offset of the first unequal byte from the given pointers, or BUFFERS_EQUAL when the
// first length bytes match.
TEST_F(PatternTest, CompareGivesFirstDifferingOffset) {
    std::vector<std::uint8_t> a(64, 7), b(64, 7);
    EXPECT_EQ(tape::compare_buffers(a.data(), b.data(), 64), tape::BUFFERS_EQUAL);
    b[40] = 0;
    b[5] = 0;
    // Bytes 5 and 40 differ; the lower offset is reported.
    EXPECT_EQ(tape::compare_buffers(a.data(), b.data(), 64), 5u);
    // A length of 5 stops before offset 5, and a length of 0 compares nothing, so both are equal.
    EXPECT_EQ(tape::compare_buffers(a.data(), b.data(), 5), tape::BUFFERS_EQUAL);
    EXPECT_EQ(tape::compare_buffers(a.data(), b.data(), 0), tape::BUFFERS_EQUAL);
    b[0] = 1;
    EXPECT_EQ(tape::compare_buffers(a.data(), b.data(), 64), 0u);
    a[63] = 1;
    // Offsets count from the pointers passed, so a difference at a[63] reached through a+63 is
    // offset 0.
    EXPECT_EQ(tape::compare_buffers(a.data() + 63, b.data() + 63, 1), 0u);
}

// Zeroed, and on a page boundary: the kernel copies a command's data through
// a buffer of its own when the address misses the queue's DMA alignment
// (calloc puts a large block 16 bytes past a page, a small one anywhere), and
// a buffer inside a page needs one scatter-gather segment more, so a transfer
// at the path's limit fails.
TEST_F(PatternTest, AllocationIsZeroFilledAndPageAligned) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Sizes such as 1, 0xFFFF and 0x1FFFF are not page multiples; alignment and zeroing must hold
    // for them too.
    for (std::uint32_t size : {1u, 0xFFFFu, 0x10000u, 0x1FFFFu, 0x40000u, 0x100000u, 0x800000u}) {
        tape::DataBufferPointer buffer;
        ASSERT_EQ(tape::allocate_buffer(buffer, size), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % page, 0u) << size;
        // Every byte up to the size asked for must be zero.
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.get(), buffer.get() + size), std::vector<std::uint8_t>(size, 0))
            << size;
    }
}

}  // namespace
