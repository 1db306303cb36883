/*
 * Emulates a SCSI device that answers pass-through requests. `execute` wraps each request in a
 * `Command`, counts it, and looks up an injected fault. It then settles the command one of these
 * ways: as a failed call, an injected status, a pending unit attention, or a normal `run` by the
 * concrete device class. After that it spends the command's time and turns the outcome into a
 * `port::Result`. Sense from a CHECK CONDITION is sent as auto-sense and also kept in `pending_`,
 * so the next command's REQUEST SENSE can return it. The helpers build fixed and descriptor sense,
 * standard INQUIRY data and a serial number taken from the device address.
 */
#include "emulator/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zv::emulator {

// Copies the smallest of the data's own size, the CDB allocation length and the host buffer
// length. For example, 36 bytes of INQUIRY data with allocation 96 into a 255-byte buffer moves
// 36. A request without a buffer has length 0, so nothing is copied.
void Command::respond(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t allocation) {
    moved = std::min({size, allocation, length});
    if (moved > 0) std::memcpy(data, bytes, moved);
}

// Fixed format writes bytes up to 13, so size must be at least 14. Byte 0 gets bit 7 (F0h) when
// the information field is valid. The FMK/EOM/ILI flags share byte 2 with the key. The additional
// length is size minus 8, so an 18-byte buffer says 10.
void build_sense(const Sense& sense, std::uint8_t* out, std::uint32_t size) {
    std::memset(out, 0, size);
    out[0] = sense.valid ? 0xF0 : 0x70;
    out[2] = static_cast<std::uint8_t>(sense.flags | (sense.key & 0x0F));
    out[3] = static_cast<std::uint8_t>(sense.info >> 24);
    out[4] = static_cast<std::uint8_t>(sense.info >> 16);
    out[5] = static_cast<std::uint8_t>(sense.info >> 8);
    out[6] = static_cast<std::uint8_t>(sense.info);
    out[7] = static_cast<std::uint8_t>(size - 8);
    out[12] = sense.code.asc;
    out[13] = sense.code.ascq;
}

// Writes an 8-byte header, a 12-byte information descriptor only when valid, and a 4-byte stream
// commands descriptor only when flags are set. Valid sense with EOM is 8+12+4 = 24 bytes with
// additional length 16; sense that is neither is just the 8-byte header.
std::uint32_t build_descriptor_sense(const Sense& sense, std::uint8_t* out) {
    std::memset(out, 0, DESCRIPTOR_SENSE_MAX_LENGTH);
    out[0] = 0x72;
    out[1] = sense.key & 0x0F;
    out[2] = sense.code.asc;
    out[3] = sense.code.ascq;
    std::uint32_t length = 8;
    if (sense.valid) {
        std::uint8_t* information = out + length;
        information[0] = 0x00;  // information descriptor
        information[1] = 0x0A;
        information[2] = 0x80;  // valid
        // Eight bytes here: a negative residue (two's complement) stays negative.
        const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(sense.info)));
        // Big-endian, most significant byte first: a residue of -2 (info FFFFFFFEh) is written as
        // FFFFFFFFFFFFFFFEh.
        for (int i = 0; i < 8; ++i) information[4 + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
        length += 12;
    }
    if (sense.flags != 0) {
        std::uint8_t* stream = out + length;
        stream[0] = 0x04;  // stream commands descriptor
        stream[1] = 0x02;
        stream[3] = sense.flags;
        length += 4;
    }
    out[7] = static_cast<std::uint8_t>(length - 8);
    return length;
}

// The local buffer holds either format; the copy is cut to the request's sense capacity, and the
// returned count is what the host actually receives.
std::uint8_t put_auto_sense(const port::PassThroughRequest& request, port::SenseArea& area, const Sense& sense,
                            bool descriptor_format) {
    std::uint8_t bytes[std::max(AUTO_SENSE_LENGTH, DESCRIPTOR_SENSE_MAX_LENGTH)];
    std::uint32_t length = AUTO_SENSE_LENGTH;
    if (descriptor_format)
        length = build_descriptor_sense(sense, bytes);
    else
        build_sense(sense, bytes, AUTO_SENSE_LENGTH);
    const std::uint32_t n = std::min<std::uint32_t>(length, request.sense_capacity);
    std::memcpy(area.bytes, bytes, n);
    return static_cast<std::uint8_t>(n);
}

namespace {

// Fills the field with spaces, then copies at most width characters without a terminator, so
// longer text is cut.
void put_text(std::uint8_t* out, const std::string& text, std::size_t width) {
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

const char* default_product(std::uint8_t type) {
    switch (type) {
    case TYPE_TAPE: return "VIRTUAL TAPE";
    case TYPE_DISK: return "VIRTUAL DISK";
    case TYPE_CHANGER: return "VIRTUAL CHANGER";
    case TYPE_PROCESSOR: return "VIRTUAL PROC";
    default: return "VIRTUAL DEVICE";
    }
}

}  // namespace

// Byte 0 has the qualifier in its top three bits and the type below. Version 05h and response
// format 2 follow. The additional length 31 makes the data 36 bytes long, with fields of 8, 16 and
// 4 characters.
void build_inquiry(const DeviceConfig& config, std::uint8_t* out) {
    std::memset(out, 0, 36);
    out[0] = static_cast<std::uint8_t>((config.qualifier << 5) | config.type);
    out[1] = (config.type == TYPE_TAPE || config.type == TYPE_CHANGER) ? 0x80 : 0x00;  // removable medium
    out[2] = 0x05;
    out[3] = 0x02;
    out[4] = 31;
    put_text(out + 8, config.vendor, 8);
    put_text(out + 16, config.product.empty() ? default_product(config.type) : config.product, 16);
    put_text(out + 32, config.revision, 4);
}

// Gives "ZV" followed by two hex digits each for adapter, bus, target and LUN. Adapter 1, target 5
// gives "ZV01000500": 10 characters, well within MAX_SERIAL.
std::string default_serial(const DeviceConfig& config) {
    static const char digits[] = "0123456789ABCDEF";
    std::string serial = "ZV";
    for (const std::uint8_t part : {config.adapter, config.bus, config.target, config.lun}) {
        serial += digits[part >> 4];
        serial += digits[part & 0x0F];
    }
    return serial;
}

// Sleeps toward a fixed steady-clock deadline in slices of at most 50 ms, so the overshoots do not
// add up. A signal (EINTR) ends the wait early; other nanosleep failures just loop again.
void sleep_for(std::chrono::nanoseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return;
        left = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec slice{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (nanosleep(&slice, nullptr) != 0 && errno == EINTR) return;
    }
}

// The 256 counters cover every opcode byte. `saved_tail_` is sized once to the longest short_read,
// so `execute` never allocates to save a tail.
Device::Device(const DeviceConfig& config) : config_(config), opcode_counts_(256, 0) {
    if (config_.serial.empty()) config_.serial = default_serial(config_);
    unit_attention_pending_ = config.unit_attention;
    std::uint32_t longest_short = 0;
    for (const FaultConfig& f : config.faults)
        if (f.action == FaultAction::short_read) longest_short = std::max(longest_short, f.short_bytes);
    saved_tail_.resize(longest_short);
}

// The first fault in description order whose window holds the current count wins. The counts are
// already raised for this command, so at=1 matches the first command. With at=3 and count=2,
// commands 3 and 4 match; count 0 matches 3 and every later one. A by-opcode fault counts only
// commands with that opcode.
const FaultConfig* Device::matching_fault(std::uint8_t opcode) {
    for (const FaultConfig& f : config_.faults) {
        if (f.by_opcode && f.opcode != opcode) continue;
        const std::uint64_t n = f.by_opcode ? opcode_counts_[opcode] : command_count_;
        if (n >= f.at && (f.count == 0 || n - f.at < f.count)) return &f;
    }
    return nullptr;
}

// Waits until the later of start+delay_ms and `next_free_`. With a cap of 100 MB/s and a share of
// 1, a 1 MB transfer pushes `next_free_` 10 ms further.
void Device::pace(std::chrono::steady_clock::time_point start, std::uint32_t bytes) {
    using namespace std::chrono;
    auto wait_until = start + milliseconds(config_.delay_ms);
    if (config_.speed_mbps > 0 && bytes > 0) {
        // Commands queue behind each other at the capped rate. A short lag
        // (sleep overshoot, the caller's own work) is made up later; a longer
        // idle time earns no credit, so a burst after a pause never beats the cap.
        if (next_free_ < start - milliseconds(100)) next_free_ = start;
        next_free_ += nanoseconds(
            static_cast<std::int64_t>(double(bytes) * medium_share() * 1e9 / (double(config_.speed_mbps) * MB)));
        wait_until = std::max(wait_until, next_free_);
    }
    const auto now = steady_clock::now();
    if (wait_until > now) sleep_for(wait_until - now);
}

// The command's time: its delay and speed cap, then the time it lost.
void Device::take_time(std::chrono::steady_clock::time_point start, bool paced, std::uint32_t data_bytes) {
    if (paced) pace(start, data_bytes);
    // `lost_` builds up during the command and is spent exactly once, then zeroed so the next
    // command starts clean.
    if (lost_.count() > 0) {
        sleep_for(lost_);
        // Commands queue behind the lost time too.
        if (config_.speed_mbps > 0) next_free_ += lost_;
        lost_ = std::chrono::nanoseconds{0};
    }
    // Marks where this data transfer ended, for measuring the host's rate on the next one.
    if (measure_stream_ && data_bytes > 0) previous_data_end_ = std::chrono::steady_clock::now();
}

namespace {

constexpr std::uint8_t VPD_SUPPORTED_PAGES = scsi::vpd::SUPPORTED_PAGES;
constexpr std::uint8_t VPD_UNIT_SERIAL_NUMBER = scsi::vpd::UNIT_SERIAL_NUMBER;

}  // namespace

// Standard data, or with EVPD the vital product data pages 00h and 80h.
void Device::inquiry(Command& c) {
    const bool evpd = c.cdb[1] & 0x01;
    const std::uint8_t page = c.cdb[2];
    // The allocation length is 16-bit, big-endian, from CDB bytes 3 and 4.
    const std::uint32_t allocation = (std::uint32_t(c.cdb[3]) << 8) | c.cdb[4];
    std::uint8_t buffer[4 + MAX_SERIAL] = {};
    if (!evpd) {
        // A page code only means something with EVPD.
        if (page != 0) {
            c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
            return;
        }
        build_inquiry(config_, buffer);
        c.respond(buffer, 36, allocation);
        return;
    }
    // VPD header: byte 0 as in standard data, byte 1 echoes the page, byte 3 is the page length.
    buffer[0] = static_cast<std::uint8_t>((config_.qualifier << 5) | config_.type);
    buffer[1] = page;
    if (page == VPD_SUPPORTED_PAGES) {
        buffer[3] = 2;
        buffer[4] = VPD_SUPPORTED_PAGES;
        buffer[5] = VPD_UNIT_SERIAL_NUMBER;
        c.respond(buffer, 6, allocation);
        return;
    }
    if (page == VPD_UNIT_SERIAL_NUMBER) {
        // The parser keeps a serial within MAX_SERIAL; a config built any
        // other way is cut rather than overrun the buffer.
        const std::size_t length = std::min(config_.serial.size(), MAX_SERIAL);
        buffer[3] = static_cast<std::uint8_t>(length);
        std::memcpy(buffer + 4, config_.serial.data(), length);
        c.respond(buffer, static_cast<std::uint32_t>(4 + length), allocation);
        return;
    }
    c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_FIELD_IN_CDB);
}

// Answers the commands every device shares and returns false for any other, leaving it to the
// caller. REQUEST SENSE returns the sense kept from the previous command, always in fixed format,
// cut to CDB byte 4.
bool Device::run_common(Command& c) {
    std::uint8_t buffer[REQUEST_SENSE_LENGTH];
    switch (c.cdb[0]) {
    case op::INQUIRY: inquiry(c); return true;
    case op::REQUEST_SENSE:
        build_sense(c.pending, buffer, REQUEST_SENSE_LENGTH);
        fill_vendor_sense(buffer);
        c.respond(buffer, REQUEST_SENSE_LENGTH, c.cdb[4]);
        return true;
    case op::TEST_UNIT_READY: return true;
    default: return false;
    }
}

port::Result Device::execute(const port::PassThroughRequest& request, port::SenseArea& sense) {
    // Only a device with a delay or a speed cap, or one that watches the
    // host's data rate, reads the clock: at memory speed two clock reads are
    // a few per cent of a 64 KB command.
    const bool paced = config_.delay_ms > 0 || config_.speed_mbps > 0;
    const auto start =
        paced || measure_stream_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    command_start_ = start;
    Command c;
    c.cdb = request.cdb;
    c.data = static_cast<std::uint8_t*>(request.data_buffer);
    // A zero length here makes `respond` copy nothing when the host gave no buffer.
    c.length = request.data_buffer != nullptr ? request.data_length : 0;
    c.pending = pending_;
    const std::uint8_t opcode = request.cdb[0];
    ++command_count_;
    ++opcode_counts_[opcode];

    const FaultConfig* fault = matching_fault(opcode);
    const bool data_in = request.direction == port::Direction::in;
    // Data going in for an opcode that sends data out, or the reverse, counts as wrong; this is
    // only checked when data is present.
    const bool wrong_direction = request.data_length > 0 && data_in == is_data_out_opcode(opcode);
    if ((request.data_length > 0 && request.data_buffer == nullptr) || wrong_direction) {
        c.fail_call(ERROR_INVALID_PARAMETER);
    } else if (fault != nullptr && fault->action == FaultAction::call_fails) {
        c.fail_call(fault->error_code);
    } else if (fault != nullptr && fault->action == FaultAction::status) {
        c.status = fault->status;
        if (fault->has_sense)
            c.sense = Sense{
                true, fault->sense_key, fault->sense_flags, {fault->asc, fault->ascq}, fault->has_info, fault->info};
        fault_answered(opcode, *fault);
    } else if (unit_attention_pending_ && opcode != op::INQUIRY) {
        unit_attention_pending_ = false;
        if (opcode == op::REQUEST_SENSE) {
            c.pending = Sense{true, sense_key::UNIT_ATTENTION, 0, asc::POWER_ON_RESET, false, 0};
            run_common(c);
        } else {
            c.check(sense_key::UNIT_ATTENTION, asc::POWER_ON_RESET);
        }
    } else {
        const bool short_read = fault != nullptr && fault->action == FaultAction::short_read && data_in;
        std::uint32_t tail = 0;
        // The last tail bytes of the host buffer are saved before the run. They are put back only
        // if the run filled the whole buffer. Then a 64 KB read with short_bytes 512 reports 65024
        // moved and leaves the final 512 bytes as they were.
        if (short_read) {
            tail = std::min(fault->short_bytes, c.length);
            if (tail > 0) std::memcpy(saved_tail_.data(), c.data + c.length - tail, tail);
        }
        // Raised as the command starts, so a LOG SENSE that carries the
        // fault already shows the flags.
        if (fault != nullptr && fault->action == FaultAction::tapealert) raise_tapealert(fault->tapealert_flags);
        if (fault != nullptr && fault->action == FaultAction::reposition) reposition_fault();
        run(c);
        if (fault != nullptr && data_in && !c.call_failed) {
            // Only a byte the command actually moved can be corrupted.
            if (fault->action == FaultAction::corrupt_byte && fault->byte_offset < c.moved)
                c.data[fault->byte_offset] ^= fault->xor_value;
            if (short_read && tail > 0 && c.moved == c.length) {
                c.moved -= tail;
                std::memcpy(c.data + c.length - tail, saved_tail_.data(), tail);
            }
        }
    }

    // Only READ(6) and WRITE(6) count as data, so every other command is paced by delay_ms alone.
    const bool data = (opcode == op::READ_6 || opcode == op::WRITE_6) && !c.call_failed;
    take_time(start, paced, data ? c.moved : 0);

    // A failed call returns no SCSI status and leaves no sense for a later REQUEST SENSE.
    if (c.call_failed) {
        pending_ = Sense{};
        return system_failure(c.error_code);
    }
    port::Result answered;
    answered.sent = true;
    answered.scsi_status = c.status;
    answered.moved = c.moved;
    // Sense is sent and kept only with CHECK CONDITION; any other outcome clears what was pending.
    if (c.sense.present && c.status == status::CHECK_CONDITION) {
        answered.sense_length = put_auto_sense(request, sense, c.sense, config_.descriptor_sense);
        pending_ = c.sense;
    } else {
        pending_ = Sense{};
    }
    return answered;
}

// Answers only the common commands; every other opcode gets ILLEGAL REQUEST, invalid operation
// code.
void SimpleDevice::run(Command& c) {
    if (!run_common(c)) c.check(sense_key::ILLEGAL_REQUEST, asc::INVALID_COMMAND_OPERATION_CODE);
}

}  // namespace zv::emulator
