// The READ(6)/WRITE(6) transfer length limits beside the builders: what the
// check lets through, the builders carry whole; the first value past it is
// refused with its message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scsi/cdb.h"

namespace {

using namespace zv::scsi;

// Reads CDB bytes 2 to 4 as one big-endian 24-bit number, so bytes 12h 34h 56h give 123456h.
std::uint32_t length_field(const Cdb& cdb) {
    return static_cast<std::uint32_t>(cdb.bytes[2]) << 16 | static_cast<std::uint32_t>(cdb.bytes[3]) << 8 |
           cdb.bytes[4];
}

TEST(TransferField, LimitIsWhatTheBuildersCarry) {
    struct Case {
        const char* name;
        std::uint32_t block_size;
        std::uint32_t length;
        const char* error;  // null: fits
    };
    const char* const BLOCK = "ERROR: logical block size cannot be greater than 0xFFFFFF bytes";
    const char* const VARIABLE = "ERROR: variable block mode takes at most 0xFFFFFF bytes per command (\"/maxtl\")";
    const char* const FIXED = "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")";
    // clang-format off
    const Case cases[] = {
        {"variable, largest", 0, 0xFFFFFF, nullptr},
        {"variable, one byte more", 0, 0x1000000, VARIABLE},
        {"fixed, largest count", 1, 0xFFFFFF, nullptr},
        {"fixed, one block more", 1, 0x1000000, FIXED},
        {"fixed, count rounded down fits", 2, 0x1FFFFFF, nullptr},
        {"largest block", 0xFFFFFF, 0xFFFFFF, nullptr},
        {"block past the MODE SELECT field", 0x1000000, 0x1000000, BLOCK},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* error = cdb::transfer_field_error(c.block_size, c.length);
        // Null and a message are both turned into strings, with "none" for null, so either side
        // prints readably when they differ.
        EXPECT_EQ(error == nullptr ? std::string("none") : std::string(error),
                  c.error == nullptr ? std::string("none") : std::string(c.error));
        // Only values the check lets through go on to the builders.
        if (error != nullptr) continue;
        // Block size 0 means variable mode, where the length counts bytes; fixed mode counts whole
        // blocks, rounded down: block size 2 and length 1FFFFFFh give FFFFFFh, which fits.
        const bool fixed = c.block_size > 0;
        const std::uint32_t count = fixed ? c.length / c.block_size : c.length;
        // Both builders must carry the whole count, since the field holds only 24 bits.
        EXPECT_EQ(length_field(cdb::write_6(0, fixed, count, c.length)), count);
        EXPECT_EQ(length_field(cdb::read_6(0, fixed, count, c.length)), count);
    }
}

}  // namespace
