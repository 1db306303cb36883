// The tape command set on the current target: each builds its CDB (scsi/cdb.h)
// and sends it through execute_cdb. None of them judges the outcome.
#include <cstring>

#include "frontend/output/output.h"
#include "scsi/cdb.h"
#include "scsi/session.h"

namespace zv::scsi {

namespace {

void clear(std::uint8_t* structure, std::size_t size) {
    if (structure != nullptr) std::memset(structure, 0, size);
}

}  // namespace

const CommandOutcome& Session::test_unit_ready() { return execute_cdb(no_data_buffer, cdb::test_unit_ready(lun_bits)); }

const CommandOutcome& Session::rewind(std::uint8_t immed) {
    return execute_cdb(no_data_buffer, cdb::rewind(lun_bits, immed != 0));
}

const CommandOutcome& Session::request_sense(std::uint8_t alloc) {
    clear(sense_data, SENSE_DATA_SIZE);
    return execute_cdb(sense_data, cdb::request_sense(lun_bits, alloc));
}

const CommandOutcome& Session::read_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed) {
    return execute_cdb(buffer, cdb::read_6(lun_bits, fixed, count, length));
}

const CommandOutcome& Session::write_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed) {
    return execute_cdb(buffer, cdb::write_6(lun_bits, fixed, count, length));
}

const CommandOutcome& Session::write_filemarks(std::uint32_t count) {
    return execute_cdb(no_data_buffer, cdb::write_filemarks(lun_bits, count));
}

const CommandOutcome& Session::space(std::uint8_t code, std::int32_t count) {
    return execute_cdb(no_data_buffer, cdb::space(lun_bits, code, count));
}

const CommandOutcome& Session::inquiry(std::uint8_t alloc) {
    clear(inquiry_data, INQUIRY_DATA_SIZE);
    return execute_cdb(inquiry_data, cdb::inquiry(lun_bits, alloc));
}

const CommandOutcome& Session::mode_select(std::uint8_t length, std::uint8_t page_format) {
    return execute_cdb(mode_data, cdb::mode_select(lun_bits, length, page_format != 0));
}

const CommandOutcome& Session::mode_sense(std::uint8_t alloc) {
    clear(mode_data, MODE_DATA_SIZE);
    return execute_cdb(mode_data, cdb::mode_sense(lun_bits, alloc));
}

const CommandOutcome& Session::load_unload(std::uint8_t immed, std::uint8_t reten, std::uint8_t load) {
    return execute_cdb(no_data_buffer, cdb::load_unload(lun_bits, immed != 0, reten != 0, load != 0));
}

const CommandOutcome& Session::prevent_allow_medium_removal(std::uint8_t prevent) {
    return execute_cdb(no_data_buffer, cdb::prevent_allow_medium_removal(lun_bits, prevent == 1));
}

const CommandOutcome& Session::read_position() {
    clear(read_position_data, READ_POSITION_DATA_SIZE);
    return execute_cdb(read_position_data, cdb::read_position(lun_bits, READ_POSITION_DATA_SIZE));
}

const CommandOutcome& Session::log_sense(std::uint8_t page, std::uint8_t page_control, std::uint8_t alloc) {
    clear(log_data, LOG_DATA_SIZE);
    // The structure holds 40 bytes: a larger allocation length may not let the
    // device write past it.
    return execute_cdb(
        log_data, cdb::log_sense(lun_bits, page, page_control, alloc, alloc < LOG_DATA_SIZE ? alloc : LOG_DATA_SIZE));
}

const CommandOutcome& Session::inquiry_vpd(std::uint8_t page, std::uint8_t* buffer, std::uint8_t alloc) {
    clear(buffer, alloc);
    return execute_cdb(buffer, cdb::inquiry_vpd(lun_bits, page, alloc));
}

const CommandOutcome& Session::read_block_limits(std::uint8_t* buffer) {
    clear(buffer, cdb::READ_BLOCK_LIMITS_SIZE);
    return execute_cdb(buffer, cdb::read_block_limits(lun_bits));
}

const CommandOutcome& Session::log_sense_page(std::uint8_t page, std::uint8_t page_control, std::uint8_t* buffer,
                                              std::uint16_t alloc) {
    clear(buffer, alloc);
    return execute_cdb(buffer, cdb::log_sense_page(lun_bits, page, page_control, alloc));
}

std::uint32_t big_endian_field(const std::uint8_t* buffer, std::uint32_t offset, std::uint16_t count) {
    std::uint32_t value = 0;
    for (std::uint16_t i = 0; i < count; ++i) value = (value << 8) | buffer[offset + i];
    return value;
}

}  // namespace zv::scsi
