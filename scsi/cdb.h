// The tape command set as pure functions: each builds one CDB with its
// length, the direction its data moves and how many bytes it moves. They
// send nothing and read no state; the command layer sends what they build.
#pragma once

#include <cstdint>

#include "scsi/port/codes.h"
#include "scsi/port/port.h"

namespace zv::scsi {

struct Cdb {
    std::uint8_t bytes[16] = {};
    std::uint8_t length = 0;
    // Commands without data go as data in, with no bytes to move.
    port::Direction direction = port::Direction::in;
    std::uint32_t transfer_length = 0;
};

// lun_bits: the LUN in bits 7-5 of byte 1, as the target's address needs it.
namespace cdb {

Cdb test_unit_ready(std::uint8_t lun_bits);
Cdb rewind(std::uint8_t lun_bits, bool immediate);
Cdb request_sense(std::uint8_t lun_bits, std::uint8_t allocation);
// READ(6)/WRITE(6): count is the transfer length field (blocks in fixed
// mode, bytes in variable mode), bytes the data that moves.
Cdb read_6(std::uint8_t lun_bits, bool fixed, std::uint32_t count, std::uint32_t bytes);
Cdb write_6(std::uint8_t lun_bits, bool fixed, std::uint32_t count, std::uint32_t bytes);
// Why READ(6)/WRITE(6) (24-bit transfer length) or MODE SELECT(6) (24-bit
// block length) cannot carry commands of length bytes in blocks of
// block_size, as a one-line message without its line end; null when they
// fit. A block size of 0 is variable block mode.
const char* transfer_field_error(std::uint32_t block_size, std::uint32_t length);
Cdb write_filemarks(std::uint8_t lun_bits, std::uint32_t count);
// code: bits 1-0 of byte 1 (what to space over); bit 7 goes to the control
// byte. A negative count spaces backwards (two's complement).
Cdb space(std::uint8_t lun_bits, std::uint8_t code, std::int32_t count);
Cdb inquiry(std::uint8_t lun_bits, std::uint8_t allocation);
// INQUIRY with EVPD set: one vital product data page.
Cdb inquiry_vpd(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t allocation);
// READ BLOCK LIMITS: six bytes (granularity, largest, smallest block length).
constexpr std::uint32_t READ_BLOCK_LIMITS_SIZE = 6;
Cdb read_block_limits(std::uint8_t lun_bits);
Cdb mode_select(std::uint8_t lun_bits, std::uint8_t length, bool page_format);
// MODE SENSE(6) of one mode page (bits 5-0; 3Fh: all of them; 00h: the
// header and block descriptor alone).
Cdb mode_sense(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t allocation);
Cdb load_unload(std::uint8_t lun_bits, bool immediate, bool retension, bool load);
Cdb prevent_allow_medium_removal(std::uint8_t lun_bits, bool prevent);
Cdb read_position(std::uint8_t lun_bits, std::uint32_t data_size);
// allocation goes into bytes 7-8 of the CDB and is what may move.
Cdb log_sense(std::uint8_t lun_bits, std::uint8_t page, std::uint8_t page_control, std::uint16_t allocation);
}  // namespace cdb
}  // namespace zv::scsi
