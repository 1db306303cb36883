// The sense decoder: the same fields from fixed and descriptor format, and
// nothing from bytes that did not arrive or lie past a length field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scsi/sense.h"

namespace zv::test {
namespace {

using scsi::SenseFields;
using scsi::SenseFormat;
using Bytes = std::vector<std::uint8_t>;

// 18 bytes of fixed format: flags and key in byte 2, information in 3-6,
// ASC/ASCQ in 12 and 13.
Bytes fixed(std::uint8_t code, std::uint8_t flags_and_key, std::uint8_t asc, std::uint8_t ascq,
            std::uint32_t information = 0, std::uint8_t additional_length = 10) {
    return {code,
            0,
            flags_and_key,
            static_cast<std::uint8_t>(information >> 24),
            static_cast<std::uint8_t>(information >> 16),
            static_cast<std::uint8_t>(information >> 8),
            static_cast<std::uint8_t>(information),
            additional_length,
            0,
            0,
            0,
            0,
            asc,
            ascq,
            0,
            0,
            0,
            0};
}

// A descriptor-format header and the descriptors after it; the additional
// sense length counts them unless given.
Bytes descriptor(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, const Bytes& descriptors = {},
                 int additional_length = -1) {
    Bytes bytes = {
        0x72, key, asc, ascq,
        0,    0,   0,   static_cast<std::uint8_t>(additional_length < 0 ? descriptors.size() : additional_length)};
    bytes.insert(bytes.end(), descriptors.begin(), descriptors.end());
    return bytes;
}

// An information descriptor (00h) with the valid bit, and a stream commands
// descriptor (04h) with its flags byte.
Bytes information(std::uint64_t value, bool valid = true) {
    Bytes bytes = {0x00, 0x0A, static_cast<std::uint8_t>(valid ? 0x80 : 0x00), 0};
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}
Bytes stream(std::uint8_t flags) { return {0x04, 0x02, 0x00, flags}; }

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

struct Expected {
    SenseFormat format;
    bool has_key;
    std::uint8_t key;
    std::uint8_t flags;
    bool has_code;
    std::uint8_t asc;
    std::uint8_t ascq;
    bool information_valid;
    std::uint64_t information;
};

struct Case {
    const char* name;
    Bytes sense;
    Expected expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr std::uint8_t FMK = 0x80;
constexpr std::uint8_t EOM = 0x40;
constexpr std::uint8_t ILI = 0x20;
constexpr SenseFormat NONE = SenseFormat::none;
constexpr SenseFormat FIXED = SenseFormat::fixed;
constexpr SenseFormat DESCRIPTOR = SenseFormat::descriptor;

// clang-format off
const std::vector<Case> CASES = {
    // The two formats of one answer give one set of fields.
    {"fixed_filemark_with_residue", fixed(0xF0, FMK | 0x0, 0x00, 0x01, 0x8000),
     {FIXED, true, 0x0, FMK, true, 0x00, 0x01, true, 0x8000}},
    {"descriptor_filemark_with_residue", descriptor(0x0, 0x00, 0x01, join(information(0x8000), stream(FMK))),
     {DESCRIPTOR, true, 0x0, FMK, true, 0x00, 0x01, true, 0x8000}},
    {"fixed_end_of_medium", fixed(0x70, EOM, 0x00, 0x02), {FIXED, true, 0x0, EOM, true, 0x00, 0x02, false, 0}},
    {"descriptor_end_of_medium", descriptor(0x0, 0x00, 0x02, stream(EOM)),
     {DESCRIPTOR, true, 0x0, EOM, true, 0x00, 0x02, false, 0}},
    // Deferred errors (71h, 73h) read the same; bit 4 of fixed byte 2 is no flag.
    {"fixed_deferred", fixed(0x71, 0x10 | 0x03, 0x0C, 0x00), {FIXED, true, 0x3, 0, true, 0x0C, 0x00, false, 0}},
    {"descriptor_deferred", {0x73, 0x04, 0x44, 0x00, 0, 0, 0, 0}, {DESCRIPTOR, true, 0x4, 0, true, 0x44, 0x00, false, 0}},
    // Descriptor header bytes that fixed format would read as key and flags:
    // ASC 50h looks like NO SENSE with EOM, 08h like BLANK CHECK, 20h like ILI.
    {"descriptor_write_append_error", descriptor(0x3, 0x50, 0x00), {DESCRIPTOR, true, 0x3, 0, true, 0x50, 0x00, false, 0}},
    {"descriptor_communication_failure", descriptor(0x4, 0x08, 0x00),
     {DESCRIPTOR, true, 0x4, 0, true, 0x08, 0x00, false, 0}},
    {"descriptor_invalid_opcode", descriptor(0x5, 0x20, 0x00), {DESCRIPTOR, true, 0x5, 0, true, 0x20, 0x00, false, 0}},
    // All three flags, an ILI residue that is negative in eight bytes, and
    // descriptors of other types before and between them.
    {"descriptor_other_descriptors_skipped",
     descriptor(0x0, 0x00, 0x00, join(join({0x02, 0x06, 0x80, 0, 0, 0x12, 0x34, 0}, stream(FMK | EOM | ILI)),
                                      join({0x80, 0x01, 0xFF}, information(0xFFFFFFFFFFFFFC00)))),
     {DESCRIPTOR, true, 0x0, FMK | EOM | ILI, true, 0x00, 0x00, true, 0xFFFFFFFFFFFFFC00}},
    {"descriptor_first_of_a_type_counts",
     descriptor(0x0, 0x00, 0x00, join(join(stream(ILI), information(7)), join(stream(FMK), information(9)))),
     {DESCRIPTOR, true, 0x0, ILI, true, 0x00, 0x00, true, 7}},
    {"descriptor_information_without_valid_bit", descriptor(0x3, 0x11, 0x00, information(5, false)),
     {DESCRIPTOR, true, 0x3, 0, true, 0x11, 0x00, false, 5}},
    // Too short for its type: not read.
    {"descriptor_information_too_short",
     descriptor(0x3, 0x11, 0x00, {0x00, 0x06, 0x80, 0, 0, 0, 0, 9}),
     {DESCRIPTOR, true, 0x3, 0, true, 0x11, 0x00, false, 0}},
    {"descriptor_stream_too_short", descriptor(0x0, 0x00, 0x00, {0x04, 0x01, 0xE0}),
     {DESCRIPTOR, true, 0x0, 0, true, 0x00, 0x00, false, 0}},
    // The additional sense length ends the data, whatever arrived after it.
    {"fixed_additional_length_before_asc", fixed(0x70, 0x03, 0x0C, 0x00, 0, 4),
     {FIXED, true, 0x3, 0, false, 0, 0, false, 0}},
    {"descriptor_additional_length_cuts_a_descriptor",
     descriptor(0x0, 0x00, 0x00, join(stream(EOM), information(3)), 8),
     {DESCRIPTOR, true, 0x0, EOM, true, 0x00, 0x00, false, 0}},
    {"descriptor_additional_length_hides_a_descriptor", descriptor(0x0, 0x00, 0x00, stream(FMK), 0),
     {DESCRIPTOR, true, 0x0, 0, true, 0x00, 0x00, false, 0}},
    // A descriptor whose length runs past the data stops the walk there.
    {"descriptor_length_past_the_end",
     descriptor(0x0, 0x00, 0x00, join({0x80, 0xFF, 0, 0}, stream(FMK))),
     {DESCRIPTOR, true, 0x0, 0, true, 0x00, 0x00, false, 0}},
    // Bytes that did not arrive hold no field.
    {"fixed_cut_before_key", {0x70, 0x00}, {FIXED, false, 0, 0, false, 0, 0, false, 0}},
    {"fixed_cut_in_information", cut(fixed(0xF0, 0x03, 0x0C, 0x00, 0x12345678), 6),
     {FIXED, true, 0x3, 0, false, 0, 0, false, 0}},
    {"fixed_cut_before_ascq", cut(fixed(0x70, 0x03, 0x0C, 0x00), 13), {FIXED, true, 0x3, 0, false, 0, 0, false, 0}},
    {"descriptor_cut_before_asc", {0x72, 0x02, 0x04}, {DESCRIPTOR, true, 0x2, 0, false, 0, 0, false, 0}},
    {"descriptor_header_up_to_ascq", {0x72, 0x05, 0x24, 0x00}, {DESCRIPTOR, true, 0x5, 0, true, 0x24, 0x00, false, 0}},
    {"descriptor_cut_in_a_descriptor", cut(descriptor(0x0, 0x00, 0x00, join(stream(EOM), information(3))), 19),
     {DESCRIPTOR, true, 0x0, EOM, true, 0x00, 0x00, false, 0}},
    // No sense, or a format this program does not read.
    {"empty", {}, {NONE, false, 0, 0, false, 0, 0, false, 0}},
    {"response_code_zero", fixed(0x00, EOM, 0x0C, 0x00), {NONE, false, 0, 0, false, 0, 0, false, 0}},
    {"vendor_specific_format", fixed(0x7F, 0x03, 0x0C, 0x00), {NONE, false, 0, 0, false, 0, 0, false, 0}},
};
// clang-format on

class SenseDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(SenseDecoderTest, FieldsFromEitherFormat) {
    const Case& c = GetParam();
    // An exact-size copy: a read past the bytes that arrived is a sanitizer error.
    std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(c.sense.size(), 1)));
    if (!c.sense.empty()) std::memcpy(bytes, c.sense.data(), c.sense.size());
    const SenseFields fields = scsi::decode_sense(bytes, c.sense.size());
    std::free(bytes);
    const Expected& e = c.expected;
    EXPECT_EQ(fields.format, e.format);
    EXPECT_EQ(fields.has_key, e.has_key);
    EXPECT_EQ(fields.key, e.key);
    EXPECT_EQ(fields.flags, e.flags);
    EXPECT_EQ(fields.has_code, e.has_code);
    EXPECT_EQ(fields.code.asc, e.asc);
    EXPECT_EQ(fields.code.ascq, e.ascq);
    EXPECT_EQ(fields.information_valid, e.information_valid);
    EXPECT_EQ(fields.information, e.information);
}

INSTANTIATE_TEST_SUITE_P(Formats, SenseDecoderTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SenseDecoder, NoBytesAtAll) {
    const SenseFields fields = scsi::decode_sense(nullptr, 18);
    EXPECT_EQ(fields.format, SenseFormat::none);
    EXPECT_FALSE(fields.has_key);
}

}  // namespace
}  // namespace zv::test
