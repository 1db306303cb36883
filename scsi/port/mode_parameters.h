// The mode parameter list of MODE SENSE(6) and MODE SELECT(6) as a value:
// the header, at most one block descriptor and the mode pages after it. The
// drive side (the emulator) and the host side (the tape layer) read and
// write the same type, so the two never disagree on where a byte goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::port {

constexpr std::size_t MODE_HEADER_SIZE = 4;
constexpr std::size_t MODE_BLOCK_DESCRIPTOR_SIZE = 8;
// A 6-byte CDB's list: its length is one byte.
constexpr std::size_t MODE_LIST_CAPACITY = 255;
constexpr std::size_t MODE_PAGES_CAPACITY = MODE_LIST_CAPACITY - MODE_HEADER_SIZE - MODE_BLOCK_DESCRIPTOR_SIZE;

struct ModeParameters {
    std::uint8_t medium_type = 0;
    // Write protect (bit 7), buffered mode (bits 6-4), speed (bits 3-0).
    std::uint8_t device_specific = 0;
    bool has_block_descriptor = false;
    std::uint8_t density_code = 0;
    std::uint32_t block_count = 0;   // 24 bits
    std::uint32_t block_length = 0;  // 24 bits
    // The mode pages as they follow the descriptor, each with its own header.
    std::uint8_t pages[MODE_PAGES_CAPACITY] = {};
    std::size_t pages_length = 0;

    // The page with the code (bits 5-0 of its first byte), header included,
    // as far as its length byte and the list reach; null when it is absent.
    const std::uint8_t* page(std::uint8_t code, std::size_t& length) const;
    std::uint8_t* page(std::uint8_t code, std::size_t& length) {
        return const_cast<std::uint8_t*>(static_cast<const ModeParameters&>(*this).page(code, length));
    }
};

// What is wrong with a list; the drive answers each with its own sense.
enum class ModeListError : std::uint8_t {
    none,
    short_header,       // fewer than the header's four bytes
    descriptor_length,  // a block descriptor length other than 0 or 8
    short_descriptor,   // the block descriptor runs past the list
};

// Who writes the list: MODE SELECT's sender leaves the mode data length 0;
// a MODE SENSE answer gives the bytes that follow it there.
enum class ModeList : std::uint8_t { select, sense };

// The list into out; its size, or 0 when it does not fit capacity.
std::size_t encode_mode_parameters(const ModeParameters& parameters, ModeList kind, std::uint8_t* out,
                                   std::size_t capacity);

// Reads the length bytes that arrived, and of a MODE SENSE answer no more
// than its mode data length covers. Pages beyond MODE_PAGES_CAPACITY are cut.
ModeListError decode_mode_parameters(const std::uint8_t* bytes, std::size_t length, ModeList kind,
                                     ModeParameters& parameters);

}  // namespace zv::port
