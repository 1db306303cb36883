// The SCSI command layer for one drive: its data structures, the accessible
// device table and handle cache, pass-through execution, the command log,
// the tape command set, discovery, target selection and the status report.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frontend/output/output.h"
#include "scsi/port/codes.h"
#include "scsi/port/mode_parameters.h"
#include "scsi/port/port.h"
#include "scsi/sense.h"

namespace zv::scsi {

constexpr std::uint8_t SRB_OK = 0x00;
constexpr std::uint8_t SRB_NO_DEVICE_HANDLE = 0x11;
constexpr std::uint8_t SRB_CALL_FAILED = 0xFF;

constexpr std::uint32_t SENSE_DATA_SIZE = 256;
constexpr std::uint32_t INQUIRY_DATA_SIZE = 256;
constexpr std::uint32_t MODE_DATA_SIZE = 256;
// The short answers the drive status counters are read from.
constexpr std::uint32_t READ_POSITION_DATA_SIZE = 20;
constexpr std::uint32_t LOG_DATA_SIZE = 40;

// What one command did. Sixteen bytes: returned by value, it travels in
// registers. The decoded sense of the last command is the session's sense().
struct CommandOutcome {
    std::uint32_t error_code = 0;
    std::uint32_t true_transfer_length = 0;
    std::uint8_t srb_status = 0;
    std::uint8_t target_status = 0;
    // Fixed format: byte 2 as it came; descriptor format: the same flags and
    // key, decoded; 0 without sense or with sense of neither format.
    std::uint8_t sense_key_byte = 0;
    std::uint8_t sense_length = 0;  // auto-sense bytes that came back
    // A break was recorded: before the command (then it was not sent and
    // moved nothing) or while it ran. Either way the run unwinds to its
    // clean-up without reporting the command.
    bool interrupted = false;

    // A command succeeded when both statuses are 0 and no break came.
    bool failed() const { return srb_status != 0 || target_status != 0 || interrupted; }
    // The bytes that arrived in a buffer of size bytes.
    std::uint32_t moved_within(std::uint32_t size) const {
        return true_transfer_length < size ? true_transfer_length : size;
    }
};
static_assert(sizeof(CommandOutcome) == 16);

// A command whose caller gave up on it, as it was when it failed.
struct FailedCommand {
    bool recorded = false;
    // Unknown when the command reached no device (SRB_NO_DEVICE_HANDLE).
    bool cdb_known = false;
    std::uint8_t cdb[16] = {};
    std::uint8_t cdb_length = 0;
    CommandOutcome outcome;
    std::uint8_t sense[port::SENSE_CAPACITY] = {};  // outcome.sense_length of them
};

// An adapter or tape device name and its cached handle.
struct HandleInfo {
    bool tape = false;        // a tape device, else an adapter
    std::uint8_t number = 0;  // its number
    port::Handle handle = port::INVALID_HANDLE;
    std::int32_t usage_score = 0;
};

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
static_assert(offsetof(port::ScsiAddress, adapter) == 0 && offsetof(port::ScsiAddress, lun) == 3 &&
              sizeof(port::ScsiAddress) == 4);

inline std::uint32_t address_of(const void* record) {
    std::uint32_t address;
    std::memcpy(&address, record, sizeof address);
    return address;
}

inline bool at_address(const AccessibleDevice& device, const port::ScsiAddress& target) {
    return address_of(&device) == address_of(&target);
}

struct Cdb;

// One drive's command layer. It talks to the drive through the port it is
// given (none: nothing is reachable), prints its messages and status
// reports to the channels it is given, and never reads the settings or
// opens a file. Its state is its own: each command takes what it sends as
// parameters, returns what happened, and moves its data through the
// caller's buffer or a typed result. The session keeps the last command and
// its sense for whoever reports it.
class alignas(64) Session {
public:
    Session(port::PortDriver* port, frontend::OutputChannels& channels);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Execution. Sends one CDB to the target with its data in data_buffer
    // (as much as the CDB says moves, in its direction) and returns what
    // happened. Prints nothing.
    CommandOutcome execute_cdb(void* data_buffer, const Cdb& cdb);

    // The tape command set on the target: each builds its CDB and sends it.
    // None of them judges the outcome. A command that brings data back
    // clears the caller's buffer first (as many bytes as it asks for).
    CommandOutcome test_unit_ready();
    CommandOutcome rewind(std::uint8_t immed);
    // Into buffer (alloc bytes), and into the session's sense structure for
    // the status report.
    CommandOutcome request_sense(std::uint8_t* buffer, std::uint8_t alloc);
    // READ(6)/WRITE(6): count is the transfer length field (blocks when
    // fixed, else bytes); length bytes move in or out of the caller's buffer.
    CommandOutcome read_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed);
    CommandOutcome write_data(std::uint8_t* buffer, std::uint32_t count, std::uint32_t length, bool fixed);
    CommandOutcome write_filemarks(std::uint32_t count);
    CommandOutcome space(std::uint8_t code, std::int32_t count);
    CommandOutcome inquiry(std::uint8_t* buffer, std::uint8_t alloc);
    // The list as MODE SELECT(6) sends it; page_format sets the PF bit.
    CommandOutcome mode_select(const port::ModeParameters& parameters, bool page_format = false);
    // MODE SENSE(6) of a mode page (00h: none, the block descriptor alone)
    // with alloc as its allocation length; parameters holds what arrived of
    // the answer (a list that does not add up: its header, and error says
    // what was wrong).
    CommandOutcome mode_sense(std::uint8_t page, std::uint8_t alloc, port::ModeParameters& parameters,
                              port::ModeListError* error = nullptr);
    CommandOutcome load_unload(std::uint8_t immed, std::uint8_t reten, std::uint8_t load);
    CommandOutcome prevent_allow_medium_removal(std::uint8_t prevent);
    CommandOutcome read_position(std::uint8_t (&buffer)[READ_POSITION_DATA_SIZE]);
    // Commands for the drive's health, into the caller's buffer: a vital
    // product data page (at most 255 bytes), the block limits (6 bytes) and
    // a log page (alloc bytes).
    CommandOutcome inquiry_vpd(std::uint8_t page, std::uint8_t* buffer, std::uint8_t alloc);
    CommandOutcome read_block_limits(std::uint8_t* buffer);
    CommandOutcome log_sense(std::uint8_t page, std::uint8_t page_control, std::uint8_t* buffer, std::uint16_t alloc);

    // Discovery. initialize allocates the structures, scans the port's
    // devices and, for a run, begins the break handling.
    enum class Breaks { ignored, caught };
    int initialize(Breaks breaks);
    int allocate_data_structures();
    int scan_devices();
    // A new, empty entry at the end of the accessible device table, which
    // grows as needed (discovery only, never per command); null when memory
    // runs out.
    AccessibleDevice* add_accessible_device();
    // A handle info that the layer keeps until the device table is
    // released; null when memory runs out.
    HandleInfo* add_handle_info();
    // Closes the table's open handles and frees the table (before a new scan).
    void release_device_table();
    // After a command to the target found no handle: the node that could
    // not be opened for it, for a reason other than "no such device", and the
    // open's code. False when nothing was in the way but the device's absence.
    bool why_target_is_unreachable(std::string& node, std::uint32_t& error_code) const;
    // The table and the structures; the log streams are forgotten (their
    // files belong to the caller). The break handling stays in place.
    void release();

    // Sets the target of every following command, makes sure it can be
    // reached (two TEST UNIT READYs) and that it is a sequential-access
    // device (INQUIRY). 0, or -1 after the reason was printed.
    int select_target(const port::ScsiAddress& target);
    // Sets the target of every following command, without a command; -1
    // after the message when the port cannot address its id or LUN.
    int set_target(const port::ScsiAddress& target);
    const port::ScsiAddress& target() const { return current_target; }
    // The LUN as byte 1 of a CDB carries it (bits 7-5); 0 for a LUN above 7,
    // which only the pass-through addresses.
    std::uint8_t cdb_lun_bits() const { return lun_bits; }

    void set_cdb_list_file(std::FILE* stream) { cdb_list_stream = stream; }

    // The status block of the last command, to the console and the layer's
    // log. Its callers give up on the command, so it is recorded as failed.
    void report_command_status();
    // Keeps the last command as the failed one, unless one was kept before:
    // the first failure ends the run, whatever is sent after it.
    void record_failed_command();
    // The first command whose failure a caller reported, for the summary.
    const FailedCommand& failed_command() const { return failed_; }
    // Forgets it, as for a new run on the same session.
    void clear_failed_command() { failed_ = FailedCommand{}; }

    // The last command: what happened, its CDB and its sense.
    const CommandOutcome& last_outcome() const { return outcome; }
    bool command_failed() const { return outcome.failed(); }
    // The last command found a break: its caller gives up without a report.
    bool interrupted() const { return outcome.interrupted; }
    std::span<const std::uint8_t> last_cdb() const { return {last_cdb_bytes, last_cdb_length}; }
    // The last command's auto-sense, decoded from either format; all absent
    // when none came back.
    const SenseFields& sense() const { return outcome.sense_length != 0 ? last_sense : NO_SENSE_FIELDS; }
    // The sense structure: the last command's auto-sense bytes as they came,
    // or REQUEST SENSE's data; zeros when none came; empty before the
    // structures are allocated.
    std::span<const std::uint8_t> sense_bytes() const {
        return {sense_data, sense_data != nullptr ? SENSE_DATA_SIZE : 0};
    }
    // The last command's sense: key, additional sense code and qualifier.
    bool sense_is(std::uint8_t key, AdditionalSense code) const { return sense().is(key, code); }
    // The last command stopped at early warning: NO SENSE with the EOM bit.
    bool hit_end_of_medium() const {
        const SenseFields& fields = sense();
        return fields.has_key && fields.key == sense_key::NO_SENSE && fields.end_of_medium();
    }
    // The last command found no more data (BLANK CHECK).
    bool hit_blank_check() const {
        const SenseFields& fields = sense();
        return fields.has_key && fields.key == sense_key::BLANK_CHECK;
    }

    // The accessible device table, in scan order, and how many handles of
    // it are open.
    std::span<const AccessibleDevice> devices() const { return {devices_, device_count}; }
    std::uint8_t open_handles() const { return open_handle_count; }

    // The device node the commands to the target go through, as the user
    // knows it; empty before the first command or on a port without device
    // nodes.
    std::string device_node() const;
    // The most data one command to the target can carry on its path; bytes 0
    // where the port knows no limit.
    port::TransferLimit transfer_limit() const;

    port::PortDriver* port() const { return port_; }
    frontend::OutputChannels& channels() const { return *channels_; }

    // While one lives, the commands of the session go out even after a
    // break, and their outcomes are the drive's answers, not interrupted:
    // for the clean-up that puts back what the run changed on the drive (its
    // data compression), which must happen on every way out, a break
    // included. Only that clean-up makes one. A further break is no danger
    // by then: the handler ignores the signals after the first.
    class CleanUpCommands {
    public:
        explicit CleanUpCommands(Session& session) : session_(session) { session_.clean_up_sending = true; }
        ~CleanUpCommands() { session_.clean_up_sending = false; }
        CleanUpCommands(const CleanUpCommands&) = delete;
        CleanUpCommands& operator=(const CleanUpCommands&) = delete;

    private:
        Session& session_;
    };

private:
    // Every command reads the fields from here to port_: they fill the
    // first cache line (the layout is checked in session.cpp).
    std::FILE* cdb_list_stream = nullptr;
    port::ScsiAddress current_target{0, 0, 2, 0};
    std::uint8_t lun_bits = 0;
    std::uint8_t open_handle_count = 0;
    // The sense structure was cleared and has not been written since (only
    // execute_cdb and REQUEST SENSE write it). A command without sense then
    // leaves it alone: clearing, or even reading, 256 bytes per command
    // costs four cache lines that a 64 KiB transfer has just evicted.
    bool sense_clear = false;
    CommandOutcome outcome;
    std::uint32_t device_count = 0;      // entries in devices_
    std::uint8_t* sense_data = nullptr;  // 256, by allocate_data_structures
    // The accessible device table, in scan order. It has no fixed size:
    // discovery grows it (add_accessible_device); commands only walk it.
    AccessibleDevice* devices_ = nullptr;
    port::PortDriver* port_ = nullptr;
    // Those below are for discovery, target selection and the mode lists.
    frontend::OutputChannels* channels_ = nullptr;
    // A CleanUpCommands lives: a break stops no command (read only once a
    // break is recorded).
    bool clean_up_sending = false;
    // The other data structures of allocate_data_structures (null before).
    std::uint8_t* inquiry_data = nullptr;  // 256, target selection's INQUIRY
    std::uint8_t* mode_data = nullptr;     // 256, mode lists as they go and come
    std::uint8_t no_data_byte = 0;         // the buffer of commands without data
    // The last command sent, for the record of a failed one, and its
    // auto-sense decoded (only when some came back: sense() says which).
    std::uint8_t last_cdb_bytes[16] = {};
    std::uint8_t last_cdb_length = 0;
    SenseFields last_sense;
    // What the pointers above point to: the data structures, the device
    // table and the handle infos its entries share.
    std::unique_ptr<std::uint8_t[]> structure_storage[3];
    std::vector<AccessibleDevice> device_storage;
    std::vector<std::unique_ptr<HandleInfo>> handle_infos;

    // An adapter or tape device that discovery could not open for a reason
    // other than "no such device" (in use, no permission ...): the devices
    // behind it are missing from the table or have no handle info, and
    // start-up says why.
    struct UnopenedDevice {
        bool whole_adapter = false;  // an adapter: every device on it
        port::ScsiAddress address;   // a tape device: the one device
        std::uint32_t error_code = 0;
        std::string node;
    };
    std::vector<UnopenedDevice> unopened_devices;

    FailedCommand failed_;

    // Why the session's static layout check may name its private fields.
    friend struct SessionLayout;

    // What a command brought back, into the outcome and the sense structure.
    void take_result(const port::Result& result, const port::SenseArea& returned, std::uint8_t opcode);
    void close_handle(HandleInfo& info);
    void open_handle(HandleInfo& info);
    port::Handle find_device_handle();
    // The device table's entry of the target; null when it has none.
    const AccessibleDevice* target_entry() const;
    // The handle and address the commands to the target go to; false
    // before the target has a handle.
    bool target_handle(port::Handle& handle, port::ScsiAddress& address) const;
    void report_message(const char* message) const;
    HandleInfo* new_handle_info(bool adapter, std::uint32_t number);
    int scan_adapters(port::PortDriver& port);
    int scan_tapes(port::PortDriver& port);
};

// Reads count bytes at offset as one big-endian number.
std::uint32_t big_endian_field(const std::uint8_t* buffer, std::uint32_t offset, std::uint16_t count);

// Texts of the status report. error_code_text asks the port for the codes
// it owns.
extern const char* const SENSE_KEY_NAMES[16];
std::string error_code_text(std::uint32_t code, port::PortDriver* port);
const char* target_status_text(std::uint8_t status);

// Break handling (SIGINT, SIGTERM, SIGHUP). The signal handler only records
// the interrupt (and ignores further break signals). Every command then
// comes back interrupted (CommandOutcome::interrupted), the waits end early,
// and each caller passes the failure up, without a report, to the run's
// clean-up. The flag is process-wide because a signal handler sets it.
//
// Forgets an earlier break and catches the break signals.
void begin_break_handling();
// After the program's last file is closed: the default dispositions again.
void end_break_handling();
bool interrupt_requested();
// Forgets a recorded break (a fresh start, in tests).
void clear_interrupt();
// Sets what SIGINT, SIGTERM and SIGHUP do (SIG_IGN, SIG_DFL or a handler),
// all three alike.
void set_break_disposition(void (*disposition)(int));

}  // namespace zv::scsi
