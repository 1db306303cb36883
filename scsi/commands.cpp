// The tape command set on the current target: each builds its CDB (scsi/cdb.h)
// and sends it through execute_cdb. None of them judges the outcome.
#include "scsi/commands.h"

#include <cstring>

#include "frontend/output.h"
#include "scsi/cdb.h"
#include "scsi/layer.h"

namespace zv::scsi {

namespace {

void clear(std::uint8_t* structure, std::size_t size) {
    if (structure != nullptr) std::memset(structure, 0, size);
}

int transfer(const Cdb& cdb) {
    if (layer.read_write_buffer == nullptr) {
        frontend::print_to_streams(frontend::channels.console, frontend::channels.layer_log_stream,
                                   "ERROR: NULL read/write buffer\r\n");
        return -1;
    }
    execute_cdb(layer.read_write_buffer, cdb);
    return 0;
}

}  // namespace

void test_unit_ready() { execute_cdb(layer.no_data_buffer, cdb::test_unit_ready(layer.lun_bits)); }

void rewind(std::uint8_t immed) { execute_cdb(layer.no_data_buffer, cdb::rewind(layer.lun_bits, immed != 0)); }

void request_sense(std::uint8_t alloc) {
    clear(layer.sense_data, SENSE_DATA_SIZE);
    execute_cdb(layer.sense_data, cdb::request_sense(layer.lun_bits, alloc));
}

int read_data(std::uint32_t count) {
    return transfer(cdb::read_6(layer.lun_bits, layer.fixed_bit != 0, count, layer.read_write_length));
}

int write_data(std::uint32_t count) {
    return transfer(cdb::write_6(layer.lun_bits, layer.fixed_bit != 0, count, layer.read_write_length));
}

void write_filemarks(std::uint32_t count) {
    execute_cdb(layer.no_data_buffer, cdb::write_filemarks(layer.lun_bits, count));
}

void space(std::uint8_t code, std::int32_t count) {
    execute_cdb(layer.no_data_buffer, cdb::space(layer.lun_bits, code, count));
}

void inquiry(std::uint8_t alloc) {
    clear(layer.inquiry_data, INQUIRY_DATA_SIZE);
    execute_cdb(layer.inquiry_data, cdb::inquiry(layer.lun_bits, alloc));
}

void mode_select(std::uint8_t length, std::uint8_t page_format) {
    execute_cdb(layer.mode_data, cdb::mode_select(layer.lun_bits, length, page_format != 0));
}

void mode_sense(std::uint8_t alloc) {
    clear(layer.mode_data, MODE_DATA_SIZE);
    execute_cdb(layer.mode_data, cdb::mode_sense(layer.lun_bits, alloc));
}

void load_unload(std::uint8_t immed, std::uint8_t reten, std::uint8_t load) {
    execute_cdb(layer.no_data_buffer, cdb::load_unload(layer.lun_bits, immed != 0, reten != 0, load != 0));
}

void prevent_allow_medium_removal(std::uint8_t prevent) {
    execute_cdb(layer.no_data_buffer, cdb::prevent_allow_medium_removal(layer.lun_bits, prevent == 1));
}

void read_position() {
    clear(layer.read_position_data, READ_POSITION_DATA_SIZE);
    execute_cdb(layer.read_position_data, cdb::read_position(layer.lun_bits, READ_POSITION_DATA_SIZE));
}

void log_sense(std::uint8_t page, std::uint8_t page_control, std::uint8_t alloc) {
    clear(layer.log_data, LOG_DATA_SIZE);
    // The structure holds 40 bytes: a larger allocation length may not let the
    // device write past it.
    execute_cdb(layer.log_data, cdb::log_sense(layer.lun_bits, page, page_control, alloc,
                                               alloc < LOG_DATA_SIZE ? alloc : LOG_DATA_SIZE));
}

int register_read_write_buffer(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) {
        frontend::print_to_streams(frontend::channels.console, frontend::channels.layer_log_stream,
                                   "ERROR: NULL buffer or zero buffer length (r/w buffer pointer not used)\r\n");
        return -1;
    }
    layer.read_write_buffer = buffer;
    layer.read_write_length = length;
    return 0;
}

std::uint32_t big_endian_field(const std::uint8_t* buffer, std::uint32_t offset, std::uint16_t count) {
    std::uint32_t value = 0;
    for (std::uint16_t i = 0; i < count; ++i) value = (value << 8) | buffer[offset + i];
    return value;
}

}  // namespace zv::scsi
