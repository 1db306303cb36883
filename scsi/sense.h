// Sense data in the two formats a drive may send: fixed (response code
// 70h/71h) and descriptor (72h/73h, when its control mode page asks for it),
// read into the fields the program acts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scsi/port/codes.h"

namespace zv::scsi {

enum class SenseFormat : std::uint8_t {
    none,  // no sense bytes, or a response code other than 70h-73h
    fixed,
    descriptor,
};

// A field the bytes do not reach is absent (its has_ flag false, its value 0).
struct SenseFields {
    SenseFormat format = SenseFormat::none;
    bool has_key = false;
    bool has_code = false;           // ASC and ASCQ come as a pair
    bool information_valid = false;  // the VALID bit of the information field
    std::uint8_t key = 0;
    // sense_flag::FILEMARK, EOM and ILI: fixed byte 2, or the stream commands
    // descriptor (04h) in descriptor format.
    std::uint8_t flags = 0;
    AdditionalSense code;
    // Fixed: bytes 3-6; descriptor: the information descriptor (00h), 8 bytes.
    std::uint64_t information = 0;

    bool filemark() const { return (flags & sense_flag::FILEMARK) != 0; }
    bool end_of_medium() const { return (flags & sense_flag::EOM) != 0; }
    bool incorrect_length() const { return (flags & sense_flag::ILI) != 0; }
    bool is(std::uint8_t sense_key, AdditionalSense additional) const {
        return has_key && key == sense_key && has_code && code.asc == additional.asc && code.ascq == additional.ascq;
    }
};

// What a command without sense data leaves.
inline constexpr SenseFields NO_SENSE_FIELDS{};

// Reads the length bytes that arrived, and of them no more than the
// additional sense length (byte 7) and each descriptor's own length cover.
// It allocates nothing.
SenseFields decode_sense(const std::uint8_t* sense, std::size_t length);

// The standard's name of a sense key ("Medium Error", from libsgutils2's
// table), as the summary gives it; the status report has its own words.
std::string sense_key_text(std::uint8_t key);

// The standard's name of an ASC/ASCQ pair ("Medium not present", from
// libsgutils2's table); empty for a pair the standard does not name.
std::string additional_sense_text(AdditionalSense code);

}  // namespace zv::scsi
