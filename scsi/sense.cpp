// The sense decoder. libsgutils2 has readers for both formats, but they trust
// what they are handed: its normaliser reads byte 4 of descriptor sense
// whatever the length, and its descriptor search returns a descriptor whose
// own length runs past the additional sense length, which the information
// and stream readers then read. Sense comes from the drive, so every field
// here is read only where the bytes that arrived and both lengths reach.
#include "scsi/sense.h"

#include <string_view>

#include <scsi/sg_lib.h>

namespace zv::scsi {

namespace {

constexpr std::size_t HEADER_SIZE = 8;  // up to and with the additional sense length

// Descriptor types (SPC) and the bytes each needs after its two-byte header.
constexpr std::uint8_t INFORMATION_DESCRIPTOR = 0x00;
constexpr std::uint8_t INFORMATION_LENGTH = 0x0A;
constexpr std::uint8_t STREAM_COMMANDS_DESCRIPTOR = 0x04;
constexpr std::uint8_t STREAM_COMMANDS_LENGTH = 0x02;

constexpr std::uint8_t FLAG_BITS = sense_flag::FILEMARK | sense_flag::EOM | sense_flag::ILI;

std::uint64_t big_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

void read_fixed(const std::uint8_t* sense, std::size_t extent, SenseFields& fields) {
    if (extent > 2) {
        fields.has_key = true;
        fields.key = sense[2] & 0x0F;
        fields.flags = sense[2] & FLAG_BITS;
    }
    if (extent > 6) {
        fields.information_valid = (sense[0] & 0x80) != 0;
        fields.information = big_endian(sense + 3, 4);
    }
    if (extent > 13) {
        fields.has_code = true;
        fields.code = {sense[12], sense[13]};
    }
}

void read_descriptors(const std::uint8_t* sense, std::size_t extent, SenseFields& fields) {
    if (extent > 1) {
        fields.has_key = true;
        fields.key = sense[1] & 0x0F;
    }
    if (extent > 3) {
        fields.has_code = true;
        fields.code = {sense[2], sense[3]};
    }
    bool information_seen = false;
    bool stream_seen = false;
    std::size_t at = HEADER_SIZE;
    while (at + 2 <= extent) {
        const std::uint8_t type = sense[at];
        const std::size_t length = sense[at + 1];
        // A descriptor cut short by the additional sense length or by what
        // arrived is not read, and nothing after it can be found.
        if (length > extent - at - 2) break;
        const std::uint8_t* descriptor = sense + at;
        if (type == INFORMATION_DESCRIPTOR && !information_seen && length >= INFORMATION_LENGTH) {
            information_seen = true;
            fields.information_valid = (descriptor[2] & 0x80) != 0;
            fields.information = big_endian(descriptor + 4, 8);
        } else if (type == STREAM_COMMANDS_DESCRIPTOR && !stream_seen && length >= STREAM_COMMANDS_LENGTH) {
            stream_seen = true;
            fields.flags = descriptor[3] & FLAG_BITS;
        }
        at += 2 + length;
    }
}

}  // namespace

SenseFields decode_sense(const std::uint8_t* sense, std::size_t length) {
    SenseFields fields;
    if (sense == nullptr || length == 0) return fields;
    // Bit 7 is the fixed format's VALID bit; 74h-7Fh are formats of no
    // standard this program reads.
    const std::uint8_t response_code = sense[0] & 0x7F;
    if (response_code < 0x70 || response_code > 0x73) return fields;
    // The bytes past the additional sense length were not filled by the drive.
    std::size_t extent = length;
    if (length >= HEADER_SIZE && length > HEADER_SIZE + sense[7]) extent = HEADER_SIZE + sense[7];
    if (response_code <= 0x71) {
        fields.format = SenseFormat::fixed;
        read_fixed(sense, extent, fields);
    } else {
        fields.format = SenseFormat::descriptor;
        read_descriptors(sense, extent, fields);
    }
    return fields;
}

std::string sense_key_text(std::uint8_t key) {
    char text[256];
    return sg_get_sense_key_str(key, sizeof text, text);
}

std::string additional_sense_text(AdditionalSense code) {
    char text[256];
    // The library words a pair the standard names as "Additional sense:
    // <name>"; anything else is its made-up stand-in, not a standard text.
    static constexpr std::string_view NAMED = "Additional sense: ";
    const std::string_view described = sg_get_asc_ascq_str(code.asc, code.ascq, sizeof text, text);
    if (described.size() > NAMED.size() && described.substr(0, NAMED.size()) == NAMED)
        return std::string(described.substr(NAMED.size()));
    return {};
}

}  // namespace zv::scsi
