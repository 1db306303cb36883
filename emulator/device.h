// An emulated SCSI device: what every device shares (INQUIRY data, unit
// attention, pending sense, injected faults, delay and speed cap) and the
// simple devices that only answer INQUIRY, TEST UNIT READY and REQUEST SENSE.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/description.h"
#include "scsi/port/codes.h"
#include "scsi/port/port.h"

namespace zv::emulator {

// The devices answer with the command layer's own names for SCSI values.
namespace op = scsi::op;
namespace status = scsi::status;
namespace sense_key = scsi::sense_key;
namespace sense_flag = scsi::sense_flag;
namespace asc = scsi::asc;
using scsi::AdditionalSense;

using port::ERROR_INVALID_PARAMETER;

constexpr std::uint32_t AUTO_SENSE_LENGTH = 18;
constexpr std::uint32_t REQUEST_SENSE_LENGTH = 28;

struct Sense {
    bool present = false;
    std::uint8_t key = 0;
    std::uint8_t flags = 0;
    AdditionalSense code;
    bool valid = false;
    std::uint32_t info = 0;
};

// One command on its way through a device.
struct Command {
    const std::uint8_t* cdb = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;  // bytes the caller's buffer offers
    std::uint32_t moved = 0;
    std::uint8_t status = status::GOOD;
    Sense sense;
    Sense pending;  // sense the previous command left, for REQUEST SENSE
    bool call_failed = false;
    std::uint32_t error_code = 0;

    void check(std::uint8_t key, AdditionalSense code, std::uint8_t flags = 0, bool valid = false,
               std::uint32_t info = 0) {
        status = status::CHECK_CONDITION;
        sense = Sense{true, key, flags, code, valid, info};
    }
    void fail_call(std::uint32_t code) {
        call_failed = true;
        error_code = code;
    }
    // Copies a response cut to the allocation length and the buffer.
    void respond(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t allocation);
};

// Writes fixed-format sense data (70h) of `size` bytes (18 or more).
void build_sense(const Sense& sense, std::uint8_t* out, std::uint32_t size);
// The most bytes of descriptor-format sense: the header, an information
// descriptor and a stream commands descriptor.
constexpr std::uint32_t DESCRIPTOR_SENSE_MAX_LENGTH = 8 + 12 + 4;
// Writes descriptor-format sense data (72h) into out (at least
// DESCRIPTOR_SENSE_MAX_LENGTH bytes); returns its length. The information
// descriptor comes with the valid bit, the stream commands descriptor with
// any of FMK, EOM and ILI.
std::uint32_t build_descriptor_sense(const Sense& sense, std::uint8_t* out);
// Fills a request's auto-sense in either format, cut to the capacity the
// request offers; returns the bytes written.
std::uint8_t put_auto_sense(const port::PassThroughRequest& request, port::SenseArea& area, const Sense& sense,
                            bool descriptor_format);
// A failed call that answers with one of the emulated system's codes.
inline port::Result system_failure(std::uint32_t code) {
    port::Result result;
    result.error = port::error_for_code(code);
    // A description may make a call fail with code 0: still a failure.
    if (result.ok()) result.error = {port::ErrorKind::other, port::ErrorDetail::system_code, 0, 0, 0, 0};
    return result;
}
// The opcodes whose data goes from the host to the device: a request that
// moves data the other way fails its call, as on a real transport.
constexpr bool is_data_out_opcode(std::uint8_t opcode) {
    switch (opcode) {
    case 0x0A:
    case 0x13:
    case 0x15:
    case 0x1D:
    case 0x2A:
    case 0x2E:
    case 0x2F:
    case 0x3B:
    case 0x3F:
    case 0x4C:
    case 0x55:
    case 0xAA:
    case 0xAE:
    case 0xAF:
    case 0xB6: return true;
    default: return false;
    }
}

// Standard INQUIRY data, 36 bytes.
void build_inquiry(const DeviceConfig& config, std::uint8_t* out);
// The unit serial number a device without a `serial` option reports:
// "ZV" and the address as four pairs of hexadecimal digits (0:0:2:0 gives
// "ZV00000200"), so every device of a bus has its own.
std::string default_serial(const DeviceConfig& config);

class Device {
public:
    explicit Device(const DeviceConfig& config);
    virtual ~Device() = default;

    const DeviceConfig& config() const { return config_; }
    // Runs one CDB; not ok when the call itself fails.
    port::Result execute(const port::PassThroughRequest& request, port::SenseArea& sense);

protected:
    virtual void run(Command& command) = 0;
    // INQUIRY, REQUEST SENSE and TEST UNIT READY as a device without medium.
    bool run_common(Command& command);
    virtual void fill_vendor_sense(std::uint8_t*) {}
    // A `tapealert` fault matched the command about to run.
    virtual void raise_tapealert(std::uint64_t) {}
    // A `status` fault answered the command in place of the device.
    virtual void fault_answered(std::uint8_t /*opcode*/, const FaultConfig&) {}
    // What the speed cap counts of a READ(6) or WRITE(6) that moved bytes
    // to or from the host: a compressing drive moves fewer on the medium.
    virtual double medium_share() const { return 1.0; }
    // A `reposition` fault matched the command about to run.
    virtual void reposition_fault() {}

    // A device that watches how fast the host moves data asks for the
    // clock: every command then reads it as it starts, and a READ(6) or
    // WRITE(6) that moved data as it ends. Others never read it for this.
    void measure_stream() { measure_stream_ = true; }
    std::chrono::steady_clock::time_point command_start() const { return command_start_; }
    // When the last READ(6) or WRITE(6) that moved data ended (its pacing
    // and lost time included); the epoch before the first.
    std::chrono::steady_clock::time_point previous_data_end() const { return previous_data_end_; }
    // Time the running command loses on top of its own, as a drive that
    // repositions; the speed cap does not make it up later.
    void lose_time(std::chrono::nanoseconds time) { lost_ += time; }

private:
    DeviceConfig config_;
    void inquiry(Command& c);
    const FaultConfig* matching_fault(std::uint8_t opcode);
    void pace(std::chrono::steady_clock::time_point start, std::uint32_t bytes);
    void take_time(std::chrono::steady_clock::time_point start, bool paced, std::uint32_t data_bytes);

    bool unit_attention_pending_ = false;
    Sense pending_;
    std::uint64_t command_count_ = 0;
    std::vector<std::uint64_t> opcode_counts_;
    std::vector<std::uint8_t> saved_tail_;  // for short reads
    std::chrono::steady_clock::time_point next_free_{};
    bool measure_stream_ = false;
    std::chrono::steady_clock::time_point command_start_{};
    std::chrono::steady_clock::time_point previous_data_end_{};
    std::chrono::nanoseconds lost_{0};
};

class SimpleDevice : public Device {
public:
    using Device::Device;

protected:
    void run(Command& command) override;
};

// Sleeps for the duration in slices of at most 50 ms; a signal ends it early.
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace zv::emulator
