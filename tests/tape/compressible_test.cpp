// The compressible data pattern ("/dcomp"): what two Lempel-Ziv compressors
// make of it, standing in for a drive's, and that it is the same every time.
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/output/output.h"
#include "portless_drive.h"
#include "report_capture.h"
#include "tape/patterns.h"
#include "tape/settings.h"
#include "tape/transfer.h"

namespace {

using namespace zv;

// One command of the default settings: what the drive is sent again and again.
constexpr std::uint32_t COMMAND_BYTES = 0x10000;

std::vector<std::uint8_t> compressible(double ratio, std::uint64_t seed, std::uint32_t length = COMMAND_BYTES) {
    std::vector<std::uint8_t> data(length);
    tape::fill_compressible(data.data(), length, ratio, seed);
    return data;
}

double zlib_ratio(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(compressBound(data.size()));
    uLongf size = out.size();
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    return static_cast<double>(data.size()) / static_cast<double>(size);
}

double lz4_ratio(const std::vector<std::uint8_t>& data) {
    const int length = static_cast<int>(data.size());
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(length)));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), out.data(), length,
                                          static_cast<int>(out.size()));
    EXPECT_GT(size, 0);
    return static_cast<double>(data.size()) / size;
}

TEST(CompressiblePattern, BothCompressorsReduceItByAboutTheRatio) {
    // From the bounds "/dcomp" accepts through LTO's nominal 2.5 to 1.
    for (double ratio : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 10.0}) {
        const std::vector<std::uint8_t> data = compressible(ratio, 0);
        const double zlib = zlib_ratio(data);
        const double lz4 = lz4_ratio(data);
        EXPECT_NEAR(zlib, ratio, 0.15 * ratio) << "zlib at " << ratio;
        EXPECT_NEAR(lz4, ratio, 0.15 * ratio) << "lz4 at " << ratio;
    }
}

TEST(CompressiblePattern, SameSeedSameBytesOtherSeedOthers) {
    for (double ratio : {1.0, 2.5}) {
        EXPECT_EQ(compressible(ratio, 0), compressible(ratio, 0)) << ratio;
        EXPECT_NE(compressible(ratio, 0), compressible(ratio, 1)) << ratio;
    }
    // A shorter fill is the start of a longer one.
    const std::vector<std::uint8_t> whole = compressible(3.0, 0);
    const std::vector<std::uint8_t> start = compressible(3.0, 0, 1000);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), whole.begin()));
}

TEST(CompressiblePattern, FillsExactlyTheBytesAskedFor) {
    // Literal runs are made four bytes at a time and copies end where the
    // buffer does: nothing past count changes, whatever it ends on.
    for (double ratio : {1.0, 2.5, 10.0}) {
        for (std::uint32_t count : {1u, 3u, 4u, 5u, 7u, 513u, 4099u}) {
            std::vector<std::uint8_t> buffer(count + 16, 0xEE);
            tape::fill_compressible(buffer.data(), count, ratio, 0);
            for (std::uint32_t i = count; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], 0xEE) << "ratio " << ratio << " count " << count << " byte " << i;
            }
        }
    }
}

TEST(CompressiblePattern, DataPatternFillsTheCommandAndSaysSo) {
    // Fixed blocks or variable: one sequence over the command, never a
    // repeated block.
    for (const tape::CommandTransfer transfer :
         {tape::CommandTransfer{0x400, 0x10000, 0x40}, tape::CommandTransfer{0, 0x8000, 0x8000}}) {
        frontend::TestSettings settings;
        settings.data_pattern = frontend::PATTERN_COMPRESSIBLE;
        settings.compressible_ratio = 2.5;
        test::Capture capture;
        test::PortlessDrive drive(capture.channels, settings);
        ASSERT_EQ(tape::allocate_data_buffers(drive.drive, transfer.length), 0);
        ASSERT_EQ(tape::set_data_pattern(drive.drive, transfer), 0);
        const std::uint8_t* pattern = drive.drive.buffers.pattern.get();
        EXPECT_EQ(std::vector<std::uint8_t>(pattern, pattern + transfer.length), compressible(2.5, 0, transfer.length));
        const std::string line = "setting compressible pseudo-random data pattern (seed = 0; ratio = 2.50 to 1)\r\n";
        EXPECT_EQ(capture.console(), line);
        EXPECT_EQ(capture.file(), line);
    }
}

}  // namespace
