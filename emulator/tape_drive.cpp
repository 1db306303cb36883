#include "emulator/tape_drive.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "scsi/port/mode_parameters.h"

namespace zv::emulator {

namespace {

std::uint32_t count24(const std::uint8_t* cdb) {
    return (std::uint32_t(cdb[2]) << 16) | (std::uint32_t(cdb[3]) << 8) | cdb[4];
}

void put32(std::uint8_t* out, std::uint64_t value) {
    const auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// The Data Compression mode page.
constexpr std::uint8_t COMPRESSION_PAGE = 0x0F;
constexpr std::uint8_t COMPRESSION_PAGE_SIZE = 16;
constexpr std::uint8_t COMPRESSION_ALGORITHM_ALDC = 0x03;

constexpr std::uint8_t PAGE_SUPPORTED = scsi::log_page::SUPPORTED_PAGES;
constexpr std::uint8_t PAGE_WRITE_ERRORS = scsi::log_page::WRITE_ERROR_COUNTERS;
constexpr std::uint8_t PAGE_READ_ERRORS = scsi::log_page::READ_ERROR_COUNTERS;
constexpr std::uint8_t PAGE_SEQUENTIAL_ACCESS = scsi::log_page::SEQUENTIAL_ACCESS_DEVICE;
constexpr std::uint8_t PAGE_TAPEALERT = scsi::log_page::TAPEALERT;
constexpr std::uint8_t PAGE_DEVICE_STATISTICS = 0x14;
constexpr std::uint8_t PAGE_VOLUME_STATISTICS = 0x17;
constexpr std::uint8_t PAGE_DATA_COMPRESSION = 0x1B;
constexpr std::uint8_t PAGE_WRITE_COUNTERS = 0x30;
constexpr std::uint8_t PAGE_READ_COUNTERS = 0x31;
// Ascending, as the supported pages page lists them.
constexpr std::uint8_t SUPPORTED_PAGES[] = {
    PAGE_SUPPORTED,         PAGE_WRITE_ERRORS,     PAGE_READ_ERRORS, PAGE_SEQUENTIAL_ACCESS, PAGE_DEVICE_STATISTICS,
    PAGE_VOLUME_STATISTICS, PAGE_DATA_COMPRESSION, PAGE_TAPEALERT,   PAGE_WRITE_COUNTERS,    PAGE_READ_COUNTERS};

// The native data of one data set, the unit a drive writes and reads on
// the tape (about an LTO data set).
constexpr std::uint64_t DATA_SET_BYTES = 2400000;
// The tape's speed while it moves, for the hours it moved.
constexpr std::uint64_t TAPE_SPEED_M_PER_S = 5;

// Parameter control bytes: binary counters (DS and TSD set, as drives report
// them), and TapeAlert flags (DU and DS set).
constexpr std::uint8_t CONTROL_COUNTER = 0x60;
constexpr std::uint8_t CONTROL_TAPEALERT = 0xC0;
constexpr std::uint8_t COUNTER_LENGTH = 8;

using namespace scsi::error_counter;  // the parameter codes of pages 02h and 03h

}  // namespace

TapeDrive::TapeDrive(const DeviceConfig& config)
    : Device(config),
      options_(Device::config().tape),
      loaded_(Device::config().tape.loaded),
      block_length_(Device::config().tape.block_size),
      density_(Device::config().tape.density),
      tapealert_(Device::config().tape.tapealert_flags),
      wrap_bytes_(std::uint64_t(options_.tape_length_m) * options_.density_mb_per_m * DECIMAL_MB),
      bytes_per_mm_(std::uint64_t(options_.density_mb_per_m) * DECIMAL_MB / 1000),
      loads_(loaded_ ? 1 : 0),
      loads_since_reset_(loads_),
      powered_on_(std::chrono::steady_clock::now()) {
    if (options_.min_stream_mbps > 0) measure_stream();
}

void TapeDrive::set_compression(bool enabled) {
    if (enabled == compression_enabled_) return;
    // What moved so far keeps the ratio it moved at.
    medium_written_before_ = medium_written();
    medium_read_before_ = medium_read();
    written_at_change_ = bytes_written_;
    read_at_change_ = bytes_read_;
    compression_enabled_ = enabled;
}

// How far a place lies from the beginning end of the tape, in native bytes.
std::uint64_t TapeDrive::from_beginning(std::uint64_t place) const {
    const std::uint64_t within = place % wrap_bytes_;
    return (place / wrap_bytes_) % 2 == 0 ? within : wrap_bytes_ - within;
}

// The middle of the tape passes the head once on every wrap.
std::uint64_t TapeDrive::middles_between(std::uint64_t from, std::uint64_t to) const {
    const std::uint64_t half = wrap_bytes_ / 2;
    return (to + half) / wrap_bytes_ - (from + half) / wrap_bytes_;
}

std::uint64_t TapeDrive::metres_mm() const {
    return (medium_before_reset_ + medium_moved()) / bytes_per_mm_ + motion_mm_;
}

void TapeDrive::move_head_to(std::uint64_t place) {
    const std::uint64_t from = head();
    middle_passes_ += middles_between(run_start_, from);
    const std::uint64_t a = from_beginning(from), b = from_beginning(place);
    motion_mm_ += (a > b ? a - b : b - a) / bytes_per_mm_;
    const std::uint64_t half = wrap_bytes_ / 2;
    if ((a < half) != (b < half)) ++middle_passes_;
    if (place == 0 && a > 0) ++beginning_passes_;
    run_start_ = place;
    run_mark_ = medium_moved();
    streaming_ = false;
}

// The logical position's place on the tape, at the ratio in force.
void TapeDrive::move_head_to_position() { move_head_to(medium_.byte_position() * 1000 / compression_milli()); }

// The drive stops, winds back and starts again: extra tape, and time lost.
void TapeDrive::reposition() {
    motion_mm_ += std::uint64_t(options_.reposition_m) * 1000;
    lose_time(std::chrono::milliseconds(options_.reposition_ms));
}

// The host falls behind when it starts a data command later after the
// previous one ended than the drive takes to stream that command's data at
// the least rate; the drive's buffer runs dry and the tape stops.
void TapeDrive::stream_data(std::uint32_t bytes) {
    if (streaming_) {
        const std::uint64_t allowed_ns = std::uint64_t(bytes) * 1000000000 / (options_.min_stream_mbps * MB);
        if (command_start() - previous_data_end() > std::chrono::nanoseconds(allowed_ns)) reposition();
    }
    streaming_ = true;
}

// The counters of data and errors start again; the lifetime figures (loads,
// hours, metres, passes) keep what they counted.
void TapeDrive::reset_counters() {
    const std::uint64_t at = head();
    middle_passes_ += middles_between(run_start_, at);
    medium_before_reset_ += medium_moved();
    run_start_ = at;
    run_mark_ = 0;
    bytes_written_ = 0;
    bytes_read_ = 0;
    medium_written_before_ = 0;
    medium_read_before_ = 0;
    written_at_change_ = 0;
    read_at_change_ = 0;
    write_uncorrected_ = 0;
    read_uncorrected_ = 0;
    loads_since_reset_ = 0;
}

// A medium error a fault puts on a data command is an error the drive could
// not correct: the error counter pages count it.
void TapeDrive::fault_answered(std::uint8_t opcode, const FaultConfig& fault) {
    if (!fault.has_sense || fault.sense_key != sense_key::MEDIUM_ERROR) return;
    if (opcode == op::WRITE_6 || opcode == op::WRITE_FILEMARKS_6) ++write_uncorrected_;
    if (opcode == op::READ_6) ++read_uncorrected_;
}

void TapeDrive::fill_vendor_sense(std::uint8_t* sense) {
    put32(sense + 20, options_.rw_retries);
    put32(sense + 24, options_.tracking_retries);
}

// Medium commands need a loaded, ready drive.
bool TapeDrive::ready(Command& c) {
    if (!loaded_) {
        c.check(sense_key::NOT_READY, asc::MEDIUM_NOT_PRESENT);
        return false;
    }
    if (becoming_ready_left_ > 0) {
        c.check(sense_key::NOT_READY, asc::BECOMING_READY);
        return false;
    }
    return true;
}

void TapeDrive::run(Command& c) {
    switch (c.cdb[0]) {
    case op::TEST_UNIT_READY: test_unit_ready(c); return;
    case op::REWIND:
        if (!ready(c)) return;
        medium_.rewind();
        move_head_to(0);
        return;
    case op::REQUEST_SENSE:
    case op::INQUIRY: run_common(c); return;
    case op::READ_BLOCK_LIMITS: read_block_limits(c); return;
    case op::READ_6: read(c); return;
    case op::WRITE_6: write(c); return;
    case op::WRITE_FILEMARKS_6: write_filemarks(c); return;
    case op::SPACE_6: space(c); return;
    case op::MODE_SELECT_6: mode_select(c); return;
    case op::MODE_SENSE_6: mode_sense(c); return;
    case op::LOAD_UNLOAD: load_unload(c); return;
    case op::PREVENT_ALLOW_MEDIUM_REMOVAL: prevent_allow(c); return;
    case op::READ_POSITION: read_position(c); return;
    case op::LOG_SELECT: log_select(c); return;
    case op::LOG_SENSE: log_sense(c); return;
    default: c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE); return;
    }
}

void TapeDrive::test_unit_ready(Command& c) {
    if (waiting_for_medium_) {
        if (medium_turs_left_ > 0) {
            --medium_turs_left_;
            c.check(sense_key::NOT_READY, asc::MEDIUM_NOT_PRESENT);
            return;
        }
        // The operator has put a tape in.
        waiting_for_medium_ = false;
        loaded_ = true;
        medium_.rewind();
        move_head_to(0);
        medium_loaded();
        becoming_ready_left_ = options_.becoming_ready;
    }
    if (loaded_ && becoming_ready_left_ > 0) {
        --becoming_ready_left_;
        c.check(sense_key::NOT_READY, asc::BECOMING_READY);
        return;
    }
    ready(c);
}

void TapeDrive::early_warning_check(Command& c) {
    if (medium_.byte_position() > options_.early_warning_bytes)
        c.check(sense_key::NO_SENSE, asc::END_OF_PARTITION_MEDIUM_DETECTED, sense_flag::EOM, true, 0);
}

void TapeDrive::write(Command& c) {
    if (!ready(c)) return;
    if (options_.write_protected) {
        c.check(sense_key::DATA_PROTECT, asc::WRITE_PROTECTED);
        return;
    }
    const bool fixed = c.cdb[1] & 0x01;
    const std::uint32_t count = count24(c.cdb);
    if (fixed && block_length_ == 0) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    if (count == 0) return;
    if (!fixed && (count < options_.min_block || count > options_.max_block)) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    const std::uint64_t bytes = fixed ? std::uint64_t(count) * block_length_ : count;
    if (bytes > c.length) {
        c.fail_call(ERROR_INVALID_PARAMETER);
        return;
    }
    medium_.truncate();
    if (medium_.byte_position() + bytes > options_.capacity_bytes) {
        c.check(sense_key::VOLUME_OVERFLOW, asc::END_OF_PARTITION_MEDIUM_DETECTED, sense_flag::EOM, true, count);
        return;
    }
    medium_.append_records(c.data, fixed ? block_length_ : count, fixed ? count : 1);
    c.moved = static_cast<std::uint32_t>(bytes);
    bytes_written_ += bytes;
    check_stream(c.moved);
    early_warning_check(c);
}

void TapeDrive::write_filemarks(Command& c) {
    if (!ready(c)) return;
    const std::uint32_t count = count24(c.cdb);
    if (count == 0) return;  // writes nothing; the buffer is flushed anyway
    if (options_.write_protected) {
        c.check(sense_key::DATA_PROTECT, asc::WRITE_PROTECTED);
        return;
    }
    medium_.truncate();
    if (medium_.byte_position() >= options_.capacity_bytes) {
        c.check(sense_key::VOLUME_OVERFLOW, asc::END_OF_PARTITION_MEDIUM_DETECTED, sense_flag::EOM, true, count);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) medium_.append_filemark();
    early_warning_check(c);
}

// Reads and spaces over blocks stop at end of data (BLANK CHECK) or at a
// filemark, which is passed over (FILEMARK), reporting what was not done.
bool TapeDrive::stop_at_mark(Command& c, std::uint32_t residue) {
    if (medium_.at_eod()) {
        c.check(sense_key::BLANK_CHECK, asc::END_OF_DATA_DETECTED, 0, true, residue);
        return true;
    }
    if (medium_.current().is_filemark()) {
        medium_.skip_entry();
        c.check(sense_key::NO_SENSE, asc::FILEMARK_DETECTED, sense_flag::FILEMARK, true, residue);
        return true;
    }
    return false;
}

void TapeDrive::read(Command& c) {
    if (!ready(c)) return;
    const bool fixed = c.cdb[1] & 0x01;
    const std::uint32_t count = count24(c.cdb);
    if (fixed && block_length_ == 0) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    if (count == 0) return;
    if (!fixed) {
        if (count > c.length) {
            c.fail_call(ERROR_INVALID_PARAMETER);
            return;
        }
        if (stop_at_mark(c, count)) return;
        const std::uint32_t record = medium_.current().block_length;
        const std::uint32_t n = std::min(record, count);
        std::memcpy(c.data, medium_.current_block_bytes(), n);
        medium_.skip_blocks(1);
        c.moved = n;
        bytes_read_ += n;
        check_stream(n);
        if (record != count)
            c.check(sense_key::NO_SENSE, asc::NO_ADDITIONAL_SENSE, sense_flag::ILI, true,
                    static_cast<std::uint32_t>(std::int64_t(count) - record));
        return;
    }
    const std::uint64_t bytes = std::uint64_t(count) * block_length_;
    if (bytes > c.length) {
        c.fail_call(ERROR_INVALID_PARAMETER);
        return;
    }
    std::uint32_t done = 0;  // blocks moved
    while (done < count) {
        if (stop_at_mark(c, count - done)) break;
        const TapeEntry& entry = medium_.current();
        if (entry.block_length != block_length_) {
            medium_.skip_blocks(1);
            c.check(sense_key::NO_SENSE, asc::NO_ADDITIONAL_SENSE, sense_flag::ILI, true, count - done);
            break;
        }
        const std::uint32_t take = std::min(entry.block_count - medium_.block_in_entry(), count - done);
        std::memcpy(c.data + std::uint64_t(done) * block_length_, medium_.current_block_bytes(),
                    std::uint64_t(take) * block_length_);
        medium_.skip_blocks(take);
        done += take;
    }
    c.moved = done * block_length_;
    bytes_read_ += c.moved;
    if (c.moved > 0) check_stream(c.moved);
}

void TapeDrive::space(Command& c) {
    if (!ready(c)) return;
    std::int32_t count = static_cast<std::int32_t>(count24(c.cdb) << 8) >> 8;  // 24-bit two's complement
    switch (c.cdb[1] & 0x07) {
    case 0: space_blocks(c, count); break;
    case 1: space_filemarks(c, count); break;
    case 3: medium_.to_eod(); break;
    default: c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB); return;
    }
    // Where the spacing stopped, whether it ended well or not.
    move_head_to_position();
}

void TapeDrive::space_blocks(Command& c, std::int32_t count) {
    if (count >= 0) {
        for (std::int32_t done = 0; done < count; ++done) {
            if (stop_at_mark(c, static_cast<std::uint32_t>(count - done))) return;
            medium_.skip_blocks(1);
        }
        return;
    }
    const std::int32_t total = -count;
    for (std::int32_t done = 0; done < total; ++done) {
        if (medium_.at_bot()) {
            c.check(sense_key::NO_SENSE, asc::BEGINNING_OF_PARTITION_MEDIUM_DETECTED, sense_flag::EOM, true,
                    static_cast<std::uint32_t>(total - done));
            return;
        }
        const bool filemark = medium_.filemark_before();
        medium_.back_object();
        if (filemark) {
            c.check(sense_key::NO_SENSE, asc::FILEMARK_DETECTED, sense_flag::FILEMARK, true,
                    static_cast<std::uint32_t>(total - done));
            return;
        }
    }
}

void TapeDrive::space_filemarks(Command& c, std::int32_t count) {
    if (count >= 0) {
        std::int32_t passed = 0;
        while (passed < count) {
            if (medium_.at_eod()) {
                c.check(sense_key::BLANK_CHECK, asc::END_OF_DATA_DETECTED, 0, true,
                        static_cast<std::uint32_t>(count - passed));
                return;
            }
            if (medium_.current().is_filemark()) ++passed;
            medium_.skip_entry();
        }
        return;
    }
    const std::int32_t total = -count;
    std::int32_t passed = 0;
    while (passed < total) {
        if (medium_.at_bot()) {
            c.check(sense_key::NO_SENSE, asc::BEGINNING_OF_PARTITION_MEDIUM_DETECTED, sense_flag::EOM, true,
                    static_cast<std::uint32_t>(total - passed));
            return;
        }
        if (medium_.filemark_before()) ++passed;
        medium_.back_entry();
    }
}

void TapeDrive::mode_select(Command& c) {
    const std::uint32_t length = c.cdb[4];
    if (length == 0) return;
    if (length > c.length) {
        c.fail_call(ERROR_INVALID_PARAMETER);
        return;
    }
    port::ModeParameters list;
    switch (port::decode_mode_parameters(c.data, length, port::ModeList::select, list)) {
    case port::ModeListError::none: break;
    case port::ModeListError::descriptor_length:
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_PARAMETER_LIST);
        return;
    case port::ModeListError::short_header:
    case port::ModeListError::short_descriptor:
        c.check(sense_key::ILLEGAL_REQUEST, asc::PARAMETER_LIST_LENGTH_ERROR);
        return;
    }
    c.moved = length;
    // Everything is checked before anything changes: a refused list changes
    // nothing. A page that runs past the list is a list too short.
    for (std::size_t place = 0; place < list.pages_length;) {
        place += place + 1 < list.pages_length ? 2 + std::size_t{list.pages[place + 1]} : 2;
        if (place > list.pages_length) {
            c.check(sense_key::ILLEGAL_REQUEST, asc::PARAMETER_LIST_LENGTH_ERROR);
            return;
        }
    }
    std::size_t page_length = 0;
    const std::uint8_t* compression = list.page(COMPRESSION_PAGE, page_length);
    if (compression != nullptr) {
        // The page whole, PS clear (reserved in MODE SELECT), on a drive that has it.
        if (!options_.compression_page || page_length != COMPRESSION_PAGE_SIZE ||
            compression[1] != COMPRESSION_PAGE_SIZE - 2 || (compression[0] & 0x80) != 0) {
            c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_PARAMETER_LIST);
            return;
        }
    }
    const std::uint8_t density = list.density_code;
    const std::uint32_t block = list.block_length;
    if (list.has_block_descriptor) {
        const bool density_ok =
            density == 0 || !options_.densities_restricted ||
            std::find(options_.densities.begin(), options_.densities.end(), density) != options_.densities.end();
        if (!density_ok || (block != 0 && (block < options_.min_block || block > options_.max_block))) {
            c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_PARAMETER_LIST);
            return;
        }
    }
    if (compression != nullptr) set_compression((compression[2] & 0x80) != 0);
    if (!list.has_block_descriptor) return;
    if (density != 0) density_ = density;
    block_length_ = block;
}

// The Data Compression mode page in the SSC layout, as page control pc asks
// (0 current, 1 changeable, 2 default, 3 saved): DCE and DCC in byte 2, DDE
// in byte 3, the compression and decompression algorithms (03h, IBM ALDC)
// in bytes 4-7 and 8-11. Only DCE can be changed.
void TapeDrive::compression_page(std::uint8_t pc, std::uint8_t* page) const {
    std::memset(page, 0, COMPRESSION_PAGE_SIZE);
    page[0] = 0x80 | COMPRESSION_PAGE;  // PS: the page can be saved
    page[1] = COMPRESSION_PAGE_SIZE - 2;
    if (pc == 1) {
        page[2] = 0x80;
        return;
    }
    const bool enabled = pc == 0 ? compression_enabled_ : true;
    page[2] = static_cast<std::uint8_t>(0x40 | (enabled ? 0x80 : 0x00));
    page[3] = 0x80;
    page[7] = COMPRESSION_ALGORITHM_ALDC;
    page[11] = COMPRESSION_ALGORITHM_ALDC;
}

void TapeDrive::mode_sense(Command& c) {
    const std::uint8_t page = c.cdb[2] & 0x3F;
    const bool with_compression = options_.compression_page && (page == COMPRESSION_PAGE || page == 0x3F);
    if (page != 0x00 && page != 0x3F && !(page == COMPRESSION_PAGE && options_.compression_page)) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    port::ModeParameters list;
    list.device_specific = static_cast<std::uint8_t>(0x10 | (options_.write_protected ? 0x80 : 0x00));
    list.has_block_descriptor = !options_.mode_sense_header_only && !(c.cdb[1] & 0x08);
    list.density_code = density_;
    list.block_length = block_length_;
    if (with_compression) {
        compression_page(static_cast<std::uint8_t>(c.cdb[2] >> 6), list.pages);
        list.pages_length = COMPRESSION_PAGE_SIZE;
    }
    std::uint8_t data[port::MODE_LIST_CAPACITY];
    const std::size_t size = port::encode_mode_parameters(list, port::ModeList::sense, data, sizeof data);
    c.respond(data, static_cast<std::uint32_t>(size), c.cdb[4]);
}

void TapeDrive::load_unload(Command& c) {
    if (!options_.load_unload_supported) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE);
        return;
    }
    if (c.cdb[4] & 0x04) {  // EOT positioning is not emulated
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    medium_.rewind();
    move_head_to(0);
    if (!(c.cdb[4] & 0x01)) {
        loaded_ = false;
        waiting_for_medium_ = false;
        becoming_ready_left_ = 0;
        return;
    }
    if (options_.load_no_medium) {
        loaded_ = false;
        waiting_for_medium_ = true;
        medium_turs_left_ = options_.load_no_medium_turs;
        becoming_ready_left_ = 0;
        c.check(sense_key::NOT_READY, asc::MEDIUM_NOT_PRESENT);
        return;
    }
    if (!loaded_) {
        loaded_ = true;
        medium_loaded();
        becoming_ready_left_ = options_.becoming_ready;
    }
}

void TapeDrive::prevent_allow(Command& c) {
    if (!options_.prevent_allow_supported) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE);
        return;
    }
    // Locking the medium in is not emulated (an unload always succeeds), so
    // the request is only checked.
    if ((c.cdb[4] & 0x03) > 1) c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
}

void TapeDrive::read_position(Command& c) {
    if (c.cdb[1] & 0x1E) {  // long form and service actions are not emulated
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    if (!ready(c)) return;
    std::uint8_t data[20] = {};
    data[0] = static_cast<std::uint8_t>((medium_.at_bot() ? 0x80 : 0) |
                                        (medium_.byte_position() > options_.early_warning_bytes ? 0x40 : 0));
    put32(data + 4, medium_.object_number());
    put32(data + 8, medium_.object_number());
    c.respond(data, 20, 20);
}

void TapeDrive::read_block_limits(Command& c) {
    std::uint8_t data[6] = {};
    data[1] = static_cast<std::uint8_t>(options_.max_block >> 16);
    data[2] = static_cast<std::uint8_t>(options_.max_block >> 8);
    data[3] = static_cast<std::uint8_t>(options_.max_block);
    data[4] = static_cast<std::uint8_t>(options_.min_block >> 8);
    data[5] = static_cast<std::uint8_t>(options_.min_block);
    c.respond(data, 6, 6);
}

void TapeDrive::log_select(Command& c) {
    if (!options_.log_pages) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE);
        return;
    }
    if (c.cdb[1] & 0x02) reset_counters();
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    c.moved = std::min(length, c.length);
}

void TapeDrive::log_sense(Command& c) {
    if (!options_.log_pages) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE);
        return;
    }
    const std::uint8_t page = c.cdb[2] & 0x3F;
    const bool cumulative = (c.cdb[2] >> 6) == 1;
    const std::uint32_t allocation = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    if (page == PAGE_SUPPORTED) {
        std::uint8_t data[4 + sizeof SUPPORTED_PAGES] = {};
        data[3] = sizeof SUPPORTED_PAGES;
        std::memcpy(data + 4, SUPPORTED_PAGES, sizeof SUPPORTED_PAGES);
        c.respond(data, sizeof data, allocation);
        return;
    }
    if (page == PAGE_WRITE_COUNTERS || page == PAGE_READ_COUNTERS) {
        vendor_log_page(c, page, cumulative, allocation);
        return;
    }
    if (page == PAGE_WRITE_ERRORS || page == PAGE_READ_ERRORS || page == PAGE_SEQUENTIAL_ACCESS ||
        page == PAGE_DEVICE_STATISTICS || page == PAGE_VOLUME_STATISTICS || page == PAGE_DATA_COMPRESSION ||
        page == PAGE_TAPEALERT) {
        standard_log_page(c, page, cumulative, allocation);
        return;
    }
    c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
}

// Pages 30h and 31h: the layout the VIRTUAL drive status entry reads, which
// must not move (the parameter pointer is not looked at).
void TapeDrive::vendor_log_page(Command& c, std::uint8_t page, bool cumulative, std::uint32_t allocation) {
    std::uint8_t data[28] = {};
    data[0] = page;
    // Counters in KB: data, compressed data, rewritten (write) or corrected (read) data.
    const std::uint64_t bytes = page == PAGE_WRITE_COUNTERS ? bytes_written_ : bytes_read_;
    const std::uint32_t permille = page == PAGE_WRITE_COUNTERS ? options_.rwr_permille : options_.ecc_permille;
    const std::uint64_t medium = page == PAGE_WRITE_COUNTERS ? medium_written() : medium_read();
    const std::uint64_t values[3] = {bytes / KB, medium / KB, bytes * permille / 1000 / KB};
    data[3] = 24;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* parameter = data + 4 + 8 * static_cast<std::ptrdiff_t>(i);
        parameter[1] = static_cast<std::uint8_t>(i);
        parameter[3] = 4;
        put32(parameter + 4, cumulative ? values[i] : 0);
    }
    c.respond(data, 28, allocation);
}

// Pages 02h, 03h, 0Ch, 14h, 17h, 1Bh and 2Eh. The error counts follow the vendor pages: one
// rewrite (or ECC correction) per KB that page 30h (31h) counts as rewritten
// (corrected), all of them corrected on the fly. Page control 01b gives the
// values; the threshold and default pages have the same parameters with 0.
void TapeDrive::standard_log_page(Command& c, std::uint8_t page, bool cumulative, std::uint32_t allocation) {
    std::vector<LogParameter> parameters;
    const auto counter = [&](std::uint16_t code, std::uint64_t value) {
        parameters.push_back({code, CONTROL_COUNTER, COUNTER_LENGTH, value});
    };
    if (page == PAGE_WRITE_ERRORS || page == PAGE_READ_ERRORS) {
        const bool writing = page == PAGE_WRITE_ERRORS;
        const std::uint64_t bytes = writing ? bytes_written_ : bytes_read_;
        const std::uint32_t permille = writing ? options_.rwr_permille : options_.ecc_permille;
        const std::uint64_t corrected = bytes * permille / 1000 / KB;
        counter(CORRECTED_WITHOUT_DELAY, corrected);
        counter(CORRECTED_WITH_DELAYS, 0);
        // Read errors are corrected by ECC without reading again.
        counter(TOTAL_REWRITES_OR_REREADS, writing ? corrected : 0);
        counter(TOTAL_CORRECTED, corrected);
        counter(CORRECTION_ALGORITHM_RUNS, corrected);
        counter(TOTAL_BYTES_PROCESSED, bytes);
        counter(TOTAL_UNCORRECTED, writing ? write_uncorrected_ : read_uncorrected_);
    } else if (page == PAGE_SEQUENTIAL_ACCESS) {
        counter(0x0000, bytes_written_);    // from the host
        counter(0x0001, medium_written());  // to the medium
        counter(0x0002, medium_read());     // from the medium
        counter(0x0003, bytes_read_);       // to the host
    } else if (page != PAGE_TAPEALERT) {
        statistics_page(page, parameters);
    } else {
        for (std::uint16_t flag = 1; flag <= 64; ++flag)
            parameters.push_back({flag, CONTROL_TAPEALERT, 1, (tapealert_ >> (flag - 1)) & 1});
    }

    // The parameter pointer (bytes 5-6) starts the list at that code.
    const std::uint16_t pointer = static_cast<std::uint16_t>((c.cdb[5] << 8) | c.cdb[6]);
    if (pointer > parameters.back().code) {
        c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
        return;
    }
    std::vector<std::uint8_t> data(4);
    data[0] = page;
    for (const LogParameter& p : parameters) {
        if (p.code < pointer) continue;
        data.push_back(static_cast<std::uint8_t>(p.code >> 8));
        data.push_back(static_cast<std::uint8_t>(p.code));
        data.push_back(p.control);
        data.push_back(p.length);
        std::uint64_t value = cumulative ? p.value : 0;
        if (p.length < 8) value = std::min(value, (std::uint64_t(1) << (8 * p.length)) - 1);
        for (int i = p.length - 1; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        // Reading a flag clears it, as a drive does by default; the whole
        // page counts as read even when the allocation length cuts it.
        if (page == PAGE_TAPEALERT && cumulative) tapealert_ &= ~(std::uint64_t(1) << (p.code - 1));
    }
    const std::size_t length = data.size() - 4;
    data[2] = static_cast<std::uint8_t>(length >> 8);
    data[3] = static_cast<std::uint8_t>(length);
    c.respond(data.data(), static_cast<std::uint32_t>(data.size()), allocation);
}

// Pages 14h (device statistics), 17h (volume statistics) and 1Bh (data
// compression), in ascending parameter codes.
void TapeDrive::statistics_page(std::uint8_t page, std::vector<LogParameter>& parameters) const {
    const auto add = [&](std::uint16_t code, std::uint8_t length, std::uint64_t value) {
        parameters.push_back({code, CONTROL_COUNTER, length, value});
    };
    if (page == PAGE_DEVICE_STATISTICS) {
        const std::uint64_t metres = metres_mm() / 1000;
        const auto on = std::chrono::steady_clock::now() - powered_on_;
        add(0x0000, 8, loads_);
        add(0x0001, 8, 0);  // cleaning operations
        add(0x0002, 8, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::hours>(on).count()));
        add(0x0003, 8, metres / (TAPE_SPEED_M_PER_S * 3600));  // medium motion hours
        add(0x0004, 8, metres);
        add(0x000C, 8, 1);  // power cycles: the bus was made once
        add(0x000D, 8, loads_since_reset_);
        add(0x000E, 8, write_uncorrected_);
        add(0x000F, 8, read_uncorrected_);
    } else if (page == PAGE_VOLUME_STATISTICS) {
        // Retries follow the error counter pages: the rewrites of page 02h
        // and the ECC corrections of page 03h.
        const std::uint64_t native_used = medium_.data_bytes() * 1000 / compression_milli();
        add(0x0000, 1, 1);  // page valid
        add(0x0001, 8, loads_);
        add(0x0002, 8, medium_written() / DATA_SET_BYTES);
        add(0x0003, 8, bytes_written_ * options_.rwr_permille / 1000 / KB);
        add(0x0004, 8, write_uncorrected_);
        add(0x0007, 8, medium_read() / DATA_SET_BYTES);
        add(0x0008, 8, bytes_read_ * options_.ecc_permille / 1000 / KB);
        add(0x0009, 8, read_uncorrected_);
        add(0x0016, 8, options_.capacity_bytes / DECIMAL_MB);
        add(0x0017, 8, native_used / DECIMAL_MB);
        add(0x0101, 8, beginning_passes_);
        add(0x0102, 8, middle_passes());
    } else {
        // The ratio of what was counted; the one in force before anything moved.
        const auto ratio = [&](std::uint64_t host, std::uint64_t medium) {
            return medium > 0 ? host * 100 / medium : compression_milli() / 10;
        };
        const std::uint64_t written = medium_written(), read = medium_read();
        add(0x0000, 2, ratio(bytes_read_, read));
        add(0x0001, 2, ratio(bytes_written_, written));
        // To the host, from the medium, from the host, to the medium: each in
        // whole MB (0002h, 0004h ...) and the bytes below one MB (0003h ...).
        std::uint16_t code = 0x0002;
        for (const std::uint64_t bytes : {bytes_read_, read, bytes_written_, written}) {
            add(code++, 4, bytes / DECIMAL_MB);
            add(code++, 4, bytes % DECIMAL_MB);
        }
        add(0x0100, 1, compression_enabled_ ? 1 : 0);
    }
}

}  // namespace zv::emulator
