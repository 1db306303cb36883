// The summary's decoded sense: key, ASC/ASCQ and their texts from both sense
// formats, and nothing where the bytes do not hold a field.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/summary.h"

namespace {

using zv::driver::summary::decode_sense;
using zv::driver::summary::DecodedSense;

struct SenseCase {
    const char* name;
    std::vector<std::uint8_t> sense;
    std::optional<std::uint8_t> sense_key;
    std::optional<std::uint8_t> asc;  // ASCQ is checked with it
    std::optional<std::uint8_t> ascq;
    std::optional<std::string> sense_key_text;
    std::optional<std::string> asc_ascq_text;
};

void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

// 18 bytes of fixed format: response code, flags and key in byte 2, ASC/ASCQ
// in bytes 12 and 13.
std::vector<std::uint8_t> fixed(std::uint8_t code, std::uint8_t flags_and_key, std::uint8_t asc, std::uint8_t ascq,
                                std::uint8_t additional_length = 10) {
    return {code, 0, flags_and_key, 0, 0, 0, 0, additional_length, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// clang-format off
const std::vector<SenseCase> CASES = {
    {"fixed_current", fixed(0x70, 0x03, 0x0C, 0x00), 3, 0x0C, 0x00, "Medium Error", "Write error"},
    // The valid bit (80h) and FMK/EOM/ILI stay out of the key.
    {"fixed_valid_bit_and_flags", fixed(0xF0, 0x80 | 0x40 | 0x20 | 0x08, 0x00, 0x05), 8, 0x00, 0x05,
     "Blank Check", "End-of-data detected"},
    {"fixed_deferred", fixed(0x71, 0x04, 0x44, 0x00), 4, 0x44, 0x00, "Hardware Error", "Internal target failure"},
    // Descriptor format: key, ASC and ASCQ in bytes 1 to 3, then descriptors.
    {"descriptor_current", {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0}, 3, 0x11, 0x00, "Medium Error",
     "Unrecovered read error"},
    {"descriptor_deferred_with_information_descriptor",
     {0x73, 0x06, 0x29, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, 6, 0x29, 0x00,
     "Unit Attention", "Power on, reset, or bus device reset occurred"},
    {"descriptor_header_only_up_to_ascq", {0x72, 0x05, 0x24, 0x00}, 5, 0x24, 0x00, "Illegal Request",
     "Invalid field in cdb"},
    // Codes the standard does not name keep their numbers, without a text.
    {"vendor_specific_asc", fixed(0x70, 0x03, 0x80, 0x01), 3, 0x80, 0x01, "Medium Error", std::nullopt},
    {"unassigned_asc", fixed(0x70, 0x03, 0x7F, 0x7F), 3, 0x7F, 0x7F, "Medium Error", std::nullopt},
    // Short data: a field the bytes do not reach stays empty.
    {"fixed_cut_before_asc", cut(fixed(0x70, 0x03, 0x0C, 0x00), 12), 3, std::nullopt, std::nullopt,
     "Medium Error", std::nullopt},
    {"fixed_cut_before_ascq", cut(fixed(0x70, 0x03, 0x0C, 0x00), 13), 3, std::nullopt, std::nullopt,
     "Medium Error", std::nullopt},
    {"fixed_additional_length_stops_before_asc", fixed(0x70, 0x03, 0x0C, 0x00, 4), 3, std::nullopt, std::nullopt,
     "Medium Error", std::nullopt},
    {"fixed_cut_before_key", {0x70, 0x00}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"descriptor_cut_before_asc", {0x72, 0x02}, 2, std::nullopt, std::nullopt, "Not Ready", std::nullopt},
    // No sense data, or none this program can read.
    {"empty", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"response_code_zero", fixed(0x00, 0x03, 0x0C, 0x00), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt},
    {"vendor_specific_format", fixed(0x7F, 0x03, 0x0C, 0x00), std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt},
};
// clang-format on

class SenseDecodingTest : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseDecodingTest, KeyAscAscqAndTheirTexts) {
    const SenseCase& c = GetParam();
    const DecodedSense decoded = decode_sense(c.sense.data(), c.sense.size());
    EXPECT_EQ(decoded.sense_key, c.sense_key);
    EXPECT_EQ(decoded.sense_key_text, c.sense_key_text);
    EXPECT_EQ(decoded.asc, c.asc);
    EXPECT_EQ(decoded.ascq, c.ascq);
    EXPECT_EQ(decoded.asc_ascq_text, c.asc_ascq_text);
}

INSTANTIATE_TEST_SUITE_P(Formats, SenseDecodingTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SenseCase>& info) { return std::string(info.param.name); });

}  // namespace
