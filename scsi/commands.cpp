// The tape command set on the current target: each builds its CDB (scsi/cdb.h)
// and sends it through execute_cdb. None of them judges the outcome.
#include <cstring>

#include "frontend/output/output.h"
#include "scsi/cdb.h"
#include "scsi/session.h"

namespace zv::scsi {

namespace {

// A null structure is passed over, so callers may hand in a null buffer.
void clear(std::uint8_t* structure, std::size_t size) {
    if (structure != nullptr) std::memset(structure, 0, size);
}

}  // namespace

// Commands that move no data still give execute_cdb an address, no_data_byte, and their CDBs ask
// for zero bytes.
CommandOutcome Session::test_unit_ready() { return execute_cdb(&no_data_byte, cdb::test_unit_ready(lun_bits)); }

CommandOutcome Session::rewind(std::uint8_t immed) {
    return execute_cdb(&no_data_byte, cdb::rewind(lun_bits, immed != 0));
}

CommandOutcome Session::request_sense(std::uint8_t* buffer, std::uint8_t alloc) {
    // The buffer is zeroed first, so bytes the target does not send read as zero.
    clear(buffer, alloc);
    const CommandOutcome result = execute_cdb(buffer, cdb::request_sense(lun_bits, alloc));
    // The status report shows what REQUEST SENSE brought, as it shows the
    // auto-sense of any other command.
    if (sense_data != nullptr && !result.interrupted) {
        // The saved sense is zeroed and then overwritten with the alloc bytes that came. This
        // happens only when the command was not interrupted. sense_clear is set false so the
        // report treats the sense as present.
        std::memset(sense_data, 0, SENSE_DATA_SIZE);
        if (buffer != nullptr) std::memcpy(sense_data, buffer, alloc);
        sense_clear = false;
    }
    return result;
}

// count is the CDB's transfer length field and length is the bytes moved (see transfer in
// cdb.cpp).
CommandOutcome Session::read_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed) {
    return execute_cdb(buffer, cdb::read_6(lun_bits, fixed, count, length));
}

CommandOutcome Session::write_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed) {
    return execute_cdb(buffer, cdb::write_6(lun_bits, fixed, count, length));
}

CommandOutcome Session::write_filemarks(std::uint32_t count) {
    return execute_cdb(&no_data_byte, cdb::write_filemarks(lun_bits, count));
}

CommandOutcome Session::space(std::uint8_t code, std::int32_t count) {
    return execute_cdb(&no_data_byte, cdb::space(lun_bits, code, count));
}

CommandOutcome Session::inquiry(std::uint8_t* buffer, std::uint8_t alloc) {
    clear(buffer, alloc);
    return execute_cdb(buffer, cdb::inquiry(lun_bits, alloc));
}

CommandOutcome Session::mode_select(const port::ModeParameters& parameters, bool page_format) {
    std::uint8_t* const list = mode_data;
    // The parameters are encoded into mode_data, and the result is cut to 8 bits for the CDB's
    // length byte. Without mode_data the command goes out with length 0.
    const std::size_t length =
        list != nullptr ? port::encode_mode_parameters(parameters, port::ModeList::select, list, MODE_DATA_SIZE) : 0;
    return execute_cdb(list, cdb::mode_select(lun_bits, static_cast<std::uint8_t>(length), page_format));
}

CommandOutcome Session::mode_sense(std::uint8_t page, std::uint8_t alloc, port::ModeParameters& parameters,
                                   port::ModeListError* error) {
    clear(mode_data, MODE_DATA_SIZE);
    const CommandOutcome result = execute_cdb(mode_data, cdb::mode_sense(lun_bits, page, alloc));
    // Only the bytes moved, at most alloc, are decoded. A failed command decodes zero bytes, and
    // the decode fault reaches the caller only when error is not null.
    const port::ModeListError fault = port::decode_mode_parameters(
        mode_data, result.failed() ? 0 : result.moved_within(alloc), port::ModeList::sense, parameters);
    if (error != nullptr) *error = fault;
    return result;
}

CommandOutcome Session::load_unload(std::uint8_t immed, std::uint8_t reten, std::uint8_t load) {
    return execute_cdb(&no_data_byte, cdb::load_unload(lun_bits, immed != 0, reten != 0, load != 0));
}

CommandOutcome Session::prevent_allow_medium_removal(std::uint8_t prevent) {
    // Only the value 1 prevents removal; 0, 2 and any other value allow it.
    return execute_cdb(&no_data_byte, cdb::prevent_allow_medium_removal(lun_bits, prevent == 1));
}

// The array type fixes the size, so sizeof buffer is both what is cleared and the length asked
// for.
CommandOutcome Session::read_position(std::uint8_t (&buffer)[READ_POSITION_DATA_SIZE]) {
    clear(buffer, sizeof buffer);
    return execute_cdb(buffer, cdb::read_position(lun_bits, sizeof buffer));
}

CommandOutcome Session::inquiry_vpd(std::uint8_t page, std::uint8_t* buffer, std::uint8_t alloc) {
    clear(buffer, alloc);
    return execute_cdb(buffer, cdb::inquiry_vpd(lun_bits, page, alloc));
}

CommandOutcome Session::read_block_limits(std::uint8_t* buffer) {
    clear(buffer, cdb::READ_BLOCK_LIMITS_SIZE);
    return execute_cdb(buffer, cdb::read_block_limits(lun_bits));
}

CommandOutcome Session::log_sense(std::uint8_t page, std::uint8_t page_control, std::uint8_t* buffer,
                                  std::uint16_t alloc) {
    clear(buffer, alloc);
    return execute_cdb(buffer, cdb::log_sense(lun_bits, page, page_control, alloc));
}

// Reads count bytes from offset, most significant first: 00 01 02 gives 0x102. With count above 4,
// the earlier bytes are shifted out of the 32 bits.
std::uint32_t big_endian_field(const std::uint8_t* buffer, std::uint32_t offset, std::uint16_t count) {
    std::uint32_t value = 0;
    for (std::uint16_t i = 0; i < count; ++i) value = (value << 8) | buffer[offset + i];
    return value;
}

}  // namespace zv::scsi
