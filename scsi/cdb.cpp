/*
 * Builds CDBs as plain values: make copies a byte list into a Cdb and counts its length, and every
 * public builder places lun_bits, plus any flag bits it owns, in byte 1 of that list. Each builder
 * also sets the direction data moves and the byte count it moves. Builders without data keep
 * make's defaults: data in, zero bytes. READ(6) and WRITE(6) share one six-byte shape through
 * transfer, with the same 24-bit count encoding that WRITE FILEMARKS and SPACE use.
 */
#include "scsi/cdb.h"

#include <initializer_list>

namespace zv::scsi::cdb {

namespace {

// These split a 24-bit field into bytes, most significant first, and anything above bit 23 is
// dropped. For example, 0x012345 becomes 01 23 45.
constexpr std::uint8_t bits_23_16(std::uint32_t value) { return static_cast<std::uint8_t>(value >> 16); }
constexpr std::uint8_t bits_15_8(std::uint32_t value) { return static_cast<std::uint8_t>(value >> 8); }
constexpr std::uint8_t bits_7_0(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// Bytes go in the order listed, and length counts them. The Cdb holds 16 bytes, and no list in
// this file is longer than 10.
Cdb make(std::initializer_list<std::uint8_t> bytes, port::Direction direction = port::Direction::in,
         std::uint32_t transfer_length = 0) {
    Cdb cdb;
    for (std::uint8_t byte : bytes) cdb.bytes[cdb.length++] = byte;
    cdb.direction = direction;
    cdb.transfer_length = transfer_length;
    return cdb;
}

// Byte 1 carries the FIXED bit (0x01), and bytes 2-4 carry count. The data size, bytes, is passed
// apart from count because in fixed mode count is in blocks: four 512-byte blocks give count 4 and
// bytes 2048.
Cdb transfer(std::uint8_t opcode, port::Direction direction, std::uint8_t lun_bits, bool fixed, std::uint32_t count,
             std::uint32_t bytes) {
    return make({opcode, static_cast<std::uint8_t>(lun_bits | (fixed ? 0x01 : 0x00)), bits_23_16(count),
                 bits_15_8(count), bits_7_0(count), 0x00},
                direction, bytes);
}

}  // namespace

Cdb test_unit_ready(std::uint8_t lun_bits) { return make({op::TEST_UNIT_READY, lun_bits, 0x00, 0x00, 0x00, 0x00}); }

Cdb rewind(std::uint8_t lun_bits, bool immediate) {
    return make({op::REWIND, static_cast<std::uint8_t>(lun_bits | (immediate ? 0x01 : 0x00)), 0x00, 0x00, 0x00, 0x00});
}

Cdb request_sense(std::uint8_t lun_bits, std::uint8_t allocation) {
    return make({op::REQUEST_SENSE, lun_bits, 0x00, 0x00, allocation, 0x00}, port::Direction::in, allocation);
}

Cdb read_6(std::uint8_t lun_bits, bool fixed, std::uint32_t count, std::uint32_t bytes) {
    return transfer(op::READ_6, port::Direction::in, lun_bits, fixed, count, bytes);
}

Cdb write_6(std::uint8_t lun_bits, bool fixed, std::uint32_t count, std::uint32_t bytes) {
    return transfer(op::WRITE_6, port::Direction::out, lun_bits, fixed, count, bytes);
}

// The check on block_size comes first. The second and third tests split on block_size == 0, so the
// division never sees zero. In variable mode, length 0x1000000 fails. In fixed mode with 1-byte
// blocks, length 0x1000000 is 0x1000000 blocks and also fails.
const char* transfer_field_error(std::uint32_t block_size, std::uint32_t length) {
    constexpr std::uint32_t LARGEST_FIELD = 0xFFFFFF;
    if (block_size > LARGEST_FIELD) return "ERROR: logical block size cannot be greater than 0xFFFFFF bytes";
    if (block_size == 0 && length > LARGEST_FIELD) {
        return "ERROR: variable block mode takes at most 0xFFFFFF bytes per command (\"/maxtl\")";
    }
    if (block_size != 0 && length / block_size > LARGEST_FIELD) {
        return "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")";
    }
    return nullptr;
}

Cdb write_filemarks(std::uint8_t lun_bits, std::uint32_t count) {
    return make({op::WRITE_FILEMARKS_6, lun_bits, bits_23_16(count), bits_15_8(count), bits_7_0(count), 0x00});
}

// A negative count keeps its low 24 bits: -1 becomes raw 0xFFFFFFFF and is sent as FF FF FF. Bits
// of code other than 1-0 and 7 are dropped.
Cdb space(std::uint8_t lun_bits, std::uint8_t code, std::int32_t count) {
    const auto raw = static_cast<std::uint32_t>(count);
    return make({op::SPACE_6, static_cast<std::uint8_t>(lun_bits | (code & 0x03)), bits_23_16(raw), bits_15_8(raw),
                 bits_7_0(raw), static_cast<std::uint8_t>(code & 0x80)});
}

Cdb inquiry(std::uint8_t lun_bits, std::uint8_t allocation) {
    return make({op::INQUIRY, lun_bits, 0x00, 0x00, allocation, 0x00}, port::Direction::in, allocation);
}

// EVPD is bit 0 of byte 1, and the page code goes in byte 2.
Cdb inquiry_vpd(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t allocation) {
    return make({op::INQUIRY, static_cast<std::uint8_t>(lun_bits | 0x01), page, 0x00, allocation, 0x00},
                port::Direction::in, allocation);
}

Cdb read_block_limits(std::uint8_t lun_bits) {
    return make({op::READ_BLOCK_LIMITS, lun_bits, 0x00, 0x00, 0x00, 0x00}, port::Direction::in, READ_BLOCK_LIMITS_SIZE);
}

// Bit 4 of byte 1 is PF. length is the parameter list that goes out, both in byte 4 and as the
// data length.
Cdb mode_select(std::uint8_t lun_bits, std::uint8_t length, bool page_format) {
    return make({op::MODE_SELECT_6, static_cast<std::uint8_t>(lun_bits | (page_format ? 0x10 : 0x00)), 0x00, 0x00,
                 length, 0x00},
                port::Direction::out, length);
}

// Masking page to six bits leaves page control (bits 7-6 of byte 2) at zero.
Cdb mode_sense(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t allocation) {
    return make({op::MODE_SENSE_6, lun_bits, static_cast<std::uint8_t>(page & 0x3F), 0x00, allocation, 0x00},
                port::Direction::in, allocation);
}

// Byte 4 carries RETEN (0x02) and LOAD (0x01); IMMED is bit 0 of byte 1.
Cdb load_unload(std::uint8_t lun_bits, bool immediate, bool retension, bool load) {
    return make({op::LOAD_UNLOAD, static_cast<std::uint8_t>(lun_bits | (immediate ? 0x01 : 0x00)), 0x00, 0x00,
                 static_cast<std::uint8_t>((retension ? 0x02 : 0x00) | (load ? 0x01 : 0x00)), 0x00});
}

Cdb prevent_allow_medium_removal(std::uint8_t lun_bits, bool prevent) {
    return make(
        {op::PREVENT_ALLOW_MEDIUM_REMOVAL, lun_bits, 0x00, 0x00, static_cast<std::uint8_t>(prevent ? 1 : 0), 0x00});
}

// Every field after the opcode and byte 1 is zero. data_size only sets how many bytes the port
// expects back.
Cdb read_position(std::uint8_t lun_bits, std::uint32_t data_size) {
    return make({op::READ_POSITION, lun_bits, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, port::Direction::in,
                data_size);
}

// page_control moves to bits 7-6 of byte 2: page_control 1 with page 0x0C gives 0x4C. allocation
// is written big-endian into bytes 7-8.
Cdb log_sense(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t page_control, std::uint16_t allocation) {
    return make({op::LOG_SENSE, lun_bits, static_cast<std::uint8_t>((page_control << 6) | (page & 0x3F)), 0x00, 0x00,
                 0x00, 0x00, bits_15_8(allocation), bits_7_0(allocation), 0x00},
                port::Direction::in, allocation);
}

}  // namespace zv::scsi::cdb
