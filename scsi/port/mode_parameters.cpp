/*
 * Converts between a ModeParameters value and the raw parameter list bytes of MODE SENSE(6) and
 * MODE SELECT(6). Encoding lays out the four-byte header, the block descriptor when there is one,
 * and then the stored pages. Decoding checks the header and the descriptor length, fills the
 * value, and copies the pages that follow, cut to the pages array's capacity. page() then walks
 * those stored pages by their own headers to find one by code.
 */
#include "scsi/port/mode_parameters.h"

#include <cstring>

namespace zv::port {

namespace {

// Writes the low 24 bits most significant byte first and drops the top byte, so 0x01000200 becomes
// 00 02 00.
void put24(std::uint8_t* place, std::uint32_t value) {
    place[0] = static_cast<std::uint8_t>(value >> 16);
    place[1] = static_cast<std::uint8_t>(value >> 8);
    place[2] = static_cast<std::uint8_t>(value);
}

std::uint32_t get24(const std::uint8_t* place) {
    return (std::uint32_t{place[0]} << 16) | (std::uint32_t{place[1]} << 8) | place[2];
}

}  // namespace

// Walks the pages one header at a time and returns the first page whose code matches.
const std::uint8_t* ModeParameters::page(std::uint8_t code, std::size_t& length) const {
    std::size_t place = 0;
    // A page header is two bytes: its code and the length of what follows.
    while (place + 2 <= pages_length) {
        // The size includes the two header bytes, so a length byte of 0Ah makes a 12-byte page.
        const std::size_t size = 2 + std::size_t{pages[place + 1]};
        // A page whose length runs past pages_length ends the search with null, since the next
        // header's place is unknown.
        if (size > pages_length - place) return nullptr;
        // The code is matched on bits 5-0 only, so the top two bits of the first byte do not stop
        // a match.
        if ((pages[place] & 0x3F) == code) {
            length = size;
            return pages + place;
        }
        place += size;
    }
    return nullptr;
}

std::size_t encode_mode_parameters(const ModeParameters& parameters, ModeList kind, std::uint8_t* out,
                                   std::size_t capacity) {
    // Worked size: a block descriptor and 20 page bytes give 4 + 8 + 20 = 32 bytes.
    const std::size_t descriptor = parameters.has_block_descriptor ? MODE_BLOCK_DESCRIPTOR_SIZE : 0;
    // Clamping keeps the copy within the pages array even when pages_length is larger.
    const std::size_t pages =
        parameters.pages_length < MODE_PAGES_CAPACITY ? parameters.pages_length : MODE_PAGES_CAPACITY;
    const std::size_t size = MODE_HEADER_SIZE + descriptor + pages;
    // A list that does not fit leaves out untouched and reports 0.
    if (size > capacity) return 0;
    std::memset(out, 0, size);
    // The mode data length does not count its own byte, so the 32-byte list above gets 31. MODE
    // SELECT's sender writes 0 there.
    out[0] = kind == ModeList::sense ? static_cast<std::uint8_t>(size - 1) : 0;
    out[1] = parameters.medium_type;
    out[2] = parameters.device_specific;
    out[3] = static_cast<std::uint8_t>(descriptor);
    if (descriptor != 0) {
        out[4] = parameters.density_code;
        put24(out + 5, parameters.block_count);
        put24(out + 9, parameters.block_length);
    }
    std::memcpy(out + MODE_HEADER_SIZE + descriptor, parameters.pages, pages);
    return size;
}

ModeListError decode_mode_parameters(const std::uint8_t* bytes, std::size_t length, ModeList kind,
                                     ModeParameters& parameters) {
    // The reset comes first, but a descriptor error returns after medium_type and device_specific
    // are already filled.
    parameters = ModeParameters{};
    // For a sense answer, a mode data length shorter than what arrived trims the input. A value of
    // 11 with 40 bytes received reads only 12 bytes. A larger value leaves the length as it is.
    if (kind == ModeList::sense && length != 0 && std::size_t{bytes[0]} + 1 < length)
        length = std::size_t{bytes[0]} + 1;
    if (length < MODE_HEADER_SIZE) return ModeListError::short_header;
    parameters.medium_type = bytes[1];
    parameters.device_specific = bytes[2];
    const std::size_t descriptor = bytes[3];
    if (descriptor != 0 && descriptor != MODE_BLOCK_DESCRIPTOR_SIZE) return ModeListError::descriptor_length;
    if (MODE_HEADER_SIZE + descriptor > length) return ModeListError::short_descriptor;
    if (descriptor != 0) {
        parameters.has_block_descriptor = true;
        parameters.density_code = bytes[4];
        parameters.block_count = get24(bytes + 5);
        parameters.block_length = get24(bytes + 9);
    }
    // This cannot underflow: the check above ensures header and descriptor fit within length.
    const std::size_t pages = length - MODE_HEADER_SIZE - descriptor;
    // At most MODE_PAGES_CAPACITY (243) bytes are kept. The rest is dropped without an error.
    parameters.pages_length = pages < MODE_PAGES_CAPACITY ? pages : MODE_PAGES_CAPACITY;
    std::memcpy(parameters.pages, bytes + MODE_HEADER_SIZE + descriptor, parameters.pages_length);
    return ModeListError::none;
}

}  // namespace zv::port
