// The command layer's state, pass-through execution and the command log.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "scsi/codes.h"
#include "scsi/port.h"

namespace zv::scsi {

constexpr std::uint8_t SRB_OK = 0x00;
constexpr std::uint8_t SRB_NO_DEVICE_HANDLE = 0x11;
constexpr std::uint8_t SRB_CALL_FAILED = 0xFF;

constexpr std::uint32_t SENSE_DATA_SIZE = 256;
constexpr std::uint32_t INQUIRY_DATA_SIZE = 256;
constexpr std::uint32_t MODE_DATA_SIZE = 256;
constexpr std::uint32_t READ_POSITION_DATA_SIZE = 20;
constexpr std::uint32_t LOG_DATA_SIZE = 40;

struct TargetAddress {
    std::uint8_t adapter = 0;
    std::uint8_t bus = 0;
    std::uint8_t tid = 2;
    std::uint8_t lun = 0;
};

struct CommandOutcome {
    std::uint8_t srb_status = 0;
    std::uint32_t error_code = 0;
    std::uint8_t target_status = 0;
    std::uint8_t sense_key_byte = 0;
    std::uint32_t true_transfer_length = 0;
};

// AdapterHandleInfo and TapeHandleInfo: a device name and its cached handle.
struct HandleInfo {
    bool tape = false;        // a tape device, else an adapter
    std::uint8_t number = 0;  // its number
    port::Handle handle = port::INVALID_HANDLE;
    std::int32_t usage_score = 0;
};
using AdapterHandleInfo = HandleInfo;
using TapeHandleInfo = HandleInfo;

struct AccessibleDevice {
    std::uint8_t adapter = 0;
    std::uint8_t bus = 0;
    std::uint8_t tid = 0;
    std::uint8_t lun = 0;
    HandleInfo* handle_info = nullptr;  // shared by all unclaimed devices of an adapter
};

// The adapter, bus, target and LUN bytes lead both records, so an entry and
// a target compare as one 32-bit value: the handle walk on every command
// does so.
static_assert(offsetof(AccessibleDevice, adapter) == 0 && offsetof(AccessibleDevice, lun) == 3);
static_assert(offsetof(TargetAddress, adapter) == 0 && offsetof(TargetAddress, lun) == 3);

inline std::uint32_t address_of(const void* record) {
    std::uint32_t address;
    std::memcpy(&address, record, sizeof address);
    return address;
}

inline bool at_address(const AccessibleDevice& device, const TargetAddress& target) {
    return address_of(&device) == address_of(&target);
}

struct ScsiLayerState {
    std::FILE* cdb_list_stream = nullptr;
    TargetAddress current_target;
    std::uint8_t lun_bits = 0;
    std::uint8_t fixed_bit = 1;
    CommandOutcome outcome;
    std::uint8_t open_handle_count = 0;
    std::uint32_t device_count = 0;      // entries in devices
    std::uint8_t* sense_data = nullptr;  // 256, by allocate_data_structures
    // The accessible device table, in scan order. It has no fixed size:
    // discovery grows it (add_accessible_device); commands only walk it.
    AccessibleDevice* devices = nullptr;
    // Every command reads the fields above: they fill the first cache line.
    // Those below are for discovery and the command builders.
    // The other data structures of allocate_data_structures (null before).
    std::uint8_t* inquiry_data = nullptr;        // 256
    std::uint8_t* mode_data = nullptr;           // 256
    std::uint8_t* read_position_data = nullptr;  // 20
    std::uint8_t* log_data = nullptr;            // 40
    std::uint8_t* no_data_buffer = nullptr;      // 1
    // The READ(6)/WRITE(6) data that register_read_write_buffer keeps; unset
    // until the first registration.
    std::uint8_t* read_write_buffer = nullptr;
    std::uint32_t read_write_length = 0;
    // What the pointers above point to: the data structures, the device
    // table and the handle infos its entries share. Released by
    // release_scsi_layer and release_device_table.
    std::unique_ptr<std::uint8_t[]> structure_storage[5];
    std::vector<AccessibleDevice> device_storage;
    std::vector<std::unique_ptr<HandleInfo>> handle_infos;
};

extern ScsiLayerState layer;

struct Cdb;
// Sends one CDB to current_target with its data in data_buffer (as much as
// the CDB says moves, in its direction) and fills layer.outcome. Prints
// nothing.
void execute_cdb(void* data_buffer, const Cdb& cdb);
port::Handle get_device_handle();
// A new, empty entry at the end of the accessible device table, which grows
// as needed (discovery only, never per command); null when memory runs out.
AccessibleDevice* add_accessible_device();
// A handle info that the layer keeps until the device table is released;
// null when memory runs out.
HandleInfo* add_handle_info();
// Closes the table's open handles and frees the table (before a new scan).
void release_device_table();
void release_scsi_layer();

void set_cdb_list_file(std::FILE* stream);
void set_fixed_bit(std::uint8_t bit);
int set_target_lun(std::uint8_t lun);
int set_target_scsi_id(std::uint8_t id);
int set_host_adapter_number(std::uint8_t adapter);
int set_bus_number(std::uint8_t bus);

// A command succeeded when both statuses are 0.
inline bool command_failed() { return layer.outcome.srb_status != 0 || layer.outcome.target_status != 0; }

// The last command's sense: key, additional sense code and qualifier.
inline bool sense_is(std::uint8_t key, AdditionalSense code) {
    const std::uint8_t* sense = layer.sense_data;
    return sense != nullptr && (sense[2] & 0x0F) == key && sense[12] == code.asc && sense[13] == code.ascq;
}

// The last command stopped at early warning: NO SENSE with the EOM bit.
inline bool hit_end_of_medium() {
    const std::uint8_t key_byte = layer.outcome.sense_key_byte;
    return (key_byte & 0x0F) == sense_key::NO_SENSE && (key_byte & sense_flag::EOM) != 0;
}

// The last command found no more data (BLANK CHECK).
inline bool hit_blank_check() { return (layer.outcome.sense_key_byte & 0x0F) == sense_key::BLANK_CHECK; }

// Break handling (SIGINT, SIGTERM, SIGHUP). The signal handler only records
// the interrupt (and ignores further break signals); the main flow calls poll_interrupt() after every command
// and inside every wait, which runs the program's break handler when a
// Ctrl-C has arrived.
extern volatile std::sig_atomic_t interrupt_pending;
using BreakHandler = void (*)(int);
void install_break_handler(BreakHandler handler);  // null: none
// Sets what SIGINT, SIGTERM and SIGHUP do (SIG_IGN, SIG_DFL or a handler),
// all three alike.
void set_break_disposition(void (*disposition)(int));
void run_break_handler();  // slow path of poll_interrupt
inline void poll_interrupt() {
    if (interrupt_pending) run_break_handler();
}

}  // namespace zv::scsi
