// Pass-through execution, the handle cache, the command log, the target
// settings, break handling and the layer's release.
#include "scsi/session.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frontend/output/output.h"
#include "scsi/cdb.h"
#include "scsi/sense.h"

namespace zv::scsi {

namespace {

// Process-wide: the signal handler sets the flag, and every session's
// commands read it. A signal handler can reach nothing else.
volatile std::sig_atomic_t interrupt_pending = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// One line of the CDB list: " %02x" per byte and CR LF, put by hand into the
// stream's buffer: no printf formatting, and no fwrite call, which costs more
// than the whole line at memory speed. The program has one thread, so the
// unlocked stream functions are safe.
void log_cdb(std::FILE* stream, std::uint8_t cdb_length, const std::uint8_t* cdb) {
    static const char hex[] = "0123456789abcdef";
    for (std::uint8_t i = 0; i < cdb_length; ++i) {
        putc_unlocked(' ', stream);
        putc_unlocked(hex[cdb[i] >> 4], stream);
        putc_unlocked(hex[cdb[i] & 0x0F], stream);
    }
    putc_unlocked('\r', stream);
    putc_unlocked('\n', stream);
}

// The break handler: async-signal-safe, it only records the interrupt and
// makes a second break harmless. The main flow acts on it after the command
// or the wait slice it was in.
extern "C" void record_interrupt(int) {
    interrupt_pending = 1;
    set_break_disposition(SIG_IGN);
}

}  // namespace

// Ctrl-C, and what timeout, systemd and job schedulers send (SIGTERM) or a
// closed terminal (SIGHUP): each ends the run the same way, cleaned up.
constexpr int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void set_break_disposition(void (*disposition)(int)) {
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    for (int signal_number : BREAK_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    // No SA_RESTART: a wait for a command that the interrupt cut short is not
    // restarted (a restarted pass-through could send the command again); the
    // command comes back interrupted anyway.
    action.sa_flags = 0;
    for (int signal_number : BREAK_SIGNALS) sigaction(signal_number, &action, nullptr);
}

// The session owns its storage through standard types, which some standard
// libraries do not count as standard-layout; offsetof still gives the place of
// a plain member of a class without virtual bases on every compiler we build
// with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct SessionLayout {
    static_assert(offsetof(Session, port_) + sizeof(std::uintptr_t) <= 64,
                  "the fields every command reads share one cache line");
};
#pragma GCC diagnostic pop

Session::Session(port::PortDriver* port, frontend::OutputChannels& channels) : port_(port), channels_(&channels) {}

Session::~Session() { release_device_table(); }

void Session::close_handle(HandleInfo& info) {
    if (port_ != nullptr) port_->close(info.handle);
    info.handle = port::INVALID_HANDLE;
    --open_handle_count;
}

// Opens the handle of info; on failure the open's error code becomes the
// command's error code.
void Session::open_handle(HandleInfo& info) {
    if (port_ == nullptr) return;
    const port::Result opened =
        info.tape ? port_->open_tape(info.number, info.handle) : port_->open_adapter(info.number, info.handle);
    if (!opened.ok()) {
        info.handle = port::INVALID_HANDLE;
        outcome.error_code = opened.code();
    } else {
        ++open_handle_count;
    }
}

inline const AccessibleDevice* Session::target_entry() const {
    for (std::uint32_t i = 0; i < device_count; ++i)
        if (at_address(devices_[i], current_target)) return &devices_[i];
    return nullptr;
}

// The target's handle, opened when it is not open; inlined into execute_cdb.
[[gnu::always_inline]] inline port::Handle Session::find_device_handle() {
    outcome.error_code = port::ERROR_NOT_FOUND;
    const std::uint32_t target = address_of(&current_target);
    // The table does not change during the walk; taken once, the pointer and
    // count are not read again after every store to the session.
    AccessibleDevice* const table = devices_;
    const std::uint32_t count = device_count;

    // The handle the target's commands go through. The other entries that
    // share it (the unclaimed devices of its adapter) do not age it: with 13
    // or more of them it would be closed and opened again on every command,
    // and between the two another process could take the drive.
    const AccessibleDevice* const target_device = target_entry();
    const HandleInfo* const target_info = target_device != nullptr ? target_device->handle_info : nullptr;

    // Every entry is visited on every call. The handles of the other targets
    // age first, so a handle shared with them is never closed after it has
    // been picked for this command.
    for (std::uint32_t i = 0; i < count; ++i) {
        AccessibleDevice& device = table[i];
        HandleInfo* info = device.handle_info;
        if (info == nullptr || info == target_info || info->handle == port::INVALID_HANDLE ||
            address_of(&device) == target)
            continue;
        if (--info->usage_score < -10) close_handle(*info);
    }

    port::Handle result = port::INVALID_HANDLE;
    for (std::uint32_t i = 0; i < count; ++i) {
        AccessibleDevice& device = table[i];
        HandleInfo* info = device.handle_info;
        if (info == nullptr || address_of(&device) != target) continue;
        if (info->handle == port::INVALID_HANDLE) open_handle(*info);
        if (info->handle == port::INVALID_HANDLE) continue;
        outcome.error_code = 0;
        result = info->handle;
        if (info->usage_score < 100) {
            if (info->usage_score < 0)
                info->usage_score = open_handle_count;
            else
                info->usage_score += open_handle_count;
        }
    }
    return result;
}

// What a command brought back, into the outcome and the sense structure.
void Session::take_result(const port::Result& result, const port::SenseArea& returned, std::uint8_t opcode) {
    std::uint8_t* const sense = sense_data;
    const bool sent = result.ok();
    if (sent) {
        outcome.error_code = 0;
        outcome.srb_status = SRB_OK;
    } else {
        outcome.error_code = result.code();
        // The port could not take the device for this command (another
        // process holds it): as for a handle that could not be opened.
        outcome.srb_status = result.kind() == port::ErrorKind::in_use ? SRB_NO_DEVICE_HANDLE : SRB_CALL_FAILED;
    }
    // A failed call brings back nothing trustworthy, sense bytes included.
    outcome.true_transfer_length = sent ? result.moved : 0;
    outcome.target_status = sent ? result.scsi_status : 0;
    const std::uint32_t sense_length = sent ? result.sense_length : 0;
    outcome.sense_length = static_cast<std::uint8_t>(sense_length);
    outcome.sense_key_byte = 0;
    // Only a command that brought sense back pays for reading it.
    if (sense_length != 0) {
        last_sense = decode_sense(returned.bytes, sense_length);
        if (last_sense.has_key) {
            outcome.sense_key_byte = last_sense.format == SenseFormat::fixed
                                         ? returned.bytes[2]
                                         : static_cast<std::uint8_t>(last_sense.flags | last_sense.key);
        }
    }
    // REQUEST SENSE reads into the sense structure itself: its data stays.
    if (sense != nullptr) {
        if (opcode == op::REQUEST_SENSE) {
            sense_clear = false;
        } else if (sense_length == 0) {
            if (!sense_clear) std::memset(sense, 0, SENSE_DATA_SIZE);
            sense_clear = true;
        } else {
            std::memcpy(sense, returned.bytes, sense_length);
            std::memset(sense + sense_length, 0, SENSE_DATA_SIZE - sense_length);
            sense_clear = false;
        }
    }
}

CommandOutcome Session::execute_cdb(void* data_buffer, const Cdb& command) {
    const std::uint8_t* const cdb = command.bytes;
    const std::uint8_t cdb_length = command.length > 16 ? 16 : command.length;
    std::uint8_t* const sense = sense_data;

    // After a break nothing more goes to the drive: the run only unwinds,
    // except for the clean-up's own commands (CleanUpCommands).
    if (interrupt_pending && !clean_up_sending) {
        outcome = CommandOutcome{};
        outcome.interrupted = true;
        return outcome;
    }
    const port::Handle handle = find_device_handle();
    if (handle == port::INVALID_HANDLE) {
        outcome.srb_status = SRB_NO_DEVICE_HANDLE;
        outcome.target_status = 0;
        outcome.sense_key_byte = 0;
        outcome.sense_length = 0;
        outcome.true_transfer_length = 0;
        if (sense != nullptr) {
            std::memset(sense, 0, SENSE_DATA_SIZE);
            sense_clear = true;
        }
        outcome.interrupted = interrupt_pending != 0 && !clean_up_sending;
        return outcome;
    }

    port::PassThroughRequest request;
    request.path_id = current_target.bus;
    request.target_id = current_target.target;
    request.lun = current_target.lun;
    request.cdb_length = cdb_length;
    std::memcpy(request.cdb, cdb, cdb_length);
    request.direction = command.direction;
    request.data_length = command.transfer_length;
    request.timeout_seconds = port::PASS_THROUGH_TIMEOUT_SECONDS;
    request.data_buffer = data_buffer;
    request.sense_capacity = port::SENSE_CAPACITY;
    port::SenseArea returned;

    // Logged before submission, so a command whose submission fails is in the list.
    if (cdb_list_stream != nullptr) log_cdb(cdb_list_stream, cdb_length, cdb);
    std::memcpy(last_cdb_bytes, cdb, sizeof last_cdb_bytes);
    last_cdb_length = cdb_length;

    take_result(port_->pass_through(handle, request, returned), returned, cdb[0]);
    outcome.interrupted = interrupt_pending != 0 && !clean_up_sending;
    return outcome;
}

void Session::record_failed_command() {
    // A break is no failure of the command it cut short.
    if (failed_.recorded || outcome.interrupted) return;
    FailedCommand& failed = failed_;
    failed.recorded = true;
    failed.outcome = outcome;
    failed.cdb_known = outcome.srb_status != SRB_NO_DEVICE_HANDLE;
    if (failed.cdb_known) {
        failed.cdb_length = last_cdb_length;
        std::memcpy(failed.cdb, last_cdb_bytes, sizeof failed.cdb);
    }
    // The sense structure holds the auto-sense bytes as they came, except
    // after REQUEST SENSE, whose data it keeps instead.
    const bool sense_kept = sense_data != nullptr && failed.cdb_known && failed.cdb[0] != op::REQUEST_SENSE;
    if (sense_kept)
        std::memcpy(failed.sense, sense_data, failed.outcome.sense_length);
    else
        failed.outcome.sense_length = 0;
}

bool Session::target_handle(port::Handle& handle, port::ScsiAddress& address) const {
    const AccessibleDevice* device = target_entry();
    if (port_ == nullptr || device == nullptr) return false;
    const HandleInfo* info = device->handle_info;
    if (info == nullptr || info->handle == port::INVALID_HANDLE) return false;
    handle = info->handle;
    address = current_target;
    return true;
}

std::string Session::device_node() const {
    port::Handle handle = port::INVALID_HANDLE;
    port::ScsiAddress address;
    return target_handle(handle, address) ? port_->device_node(handle, address) : std::string();
}

port::TransferLimit Session::transfer_limit() const {
    port::Handle handle = port::INVALID_HANDLE;
    port::ScsiAddress address;
    return target_handle(handle, address) ? port_->transfer_limit(handle, address) : port::TransferLimit();
}

AccessibleDevice* Session::add_accessible_device() {
    try {
        // The vector grows by doubling: discovery stays linear however many
        // devices it finds.
        device_storage.emplace_back();
    } catch (const std::exception&) {
        return nullptr;
    }
    // The walk on every command reads the table through a plain pointer and
    // count in the session's first cache line.
    devices_ = device_storage.data();
    device_count = static_cast<std::uint32_t>(device_storage.size());
    return &device_storage.back();
}

HandleInfo* Session::add_handle_info() {
    try {
        handle_infos.push_back(std::make_unique<HandleInfo>());
    } catch (const std::exception&) {
        return nullptr;
    }
    return handle_infos.back().get();
}

void Session::release_device_table() {
    // Close each open handle once (a shared adapter handle is marked closed
    // by its first entry), then forget the table and its handle infos.
    for (std::uint32_t i = 0; i < device_count; ++i) {
        HandleInfo* info = devices_[i].handle_info;
        if (info != nullptr && info->handle != port::INVALID_HANDLE) close_handle(*info);
    }
    // Swapped with empty ones: their memory goes, not just their entries.
    std::vector<AccessibleDevice>().swap(device_storage);
    std::vector<std::unique_ptr<HandleInfo>>().swap(handle_infos);
    devices_ = nullptr;
    device_count = 0;
    open_handle_count = 0;
}

void Session::release() {
    release_device_table();

    // The break handling stays: the program still has files to close (the
    // report, the JSON summary, which may wait for a FIFO's reader), and a
    // break then must not kill it. The program restores the default after
    // its last file (end_break_handling).

    sense_clear = false;
    for (std::unique_ptr<std::uint8_t[]>& storage : structure_storage) storage.reset();
    sense_data = inquiry_data = mode_data = nullptr;

    // Both streams are aliases of files that the program's clean-up closes.
    channels_->layer_log_stream = nullptr;
    cdb_list_stream = nullptr;
    frontend::show_console_cursor();
}

void Session::report_message(const char* message) const {
    frontend::print_to_streams(channels_->console, channels_->layer_log_stream, "%s", message);
}

// Without a port the parallel SCSI limits hold.
int Session::set_target(const port::ScsiAddress& target) {
    int result = 0;
    if (target.target > (port_ != nullptr ? port_->highest_target_id() : 15)) {
        report_message("ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n");
        result = -1;
    } else {
        current_target.target = target.target;
    }
    if (target.lun > (port_ != nullptr ? port_->highest_lun() : 7)) {
        report_message("ERROR: invalid logical unit number specified (use 0 - 7 only)\r\n");
        result = -1;
    } else {
        current_target.lun = target.lun;
        // Byte 1 of a CDB has three bits for the LUN; a larger one is 0 there
        // (the pass-through addresses the LUN itself).
        lun_bits = target.lun <= 7 ? static_cast<std::uint8_t>(target.lun << 5) : 0;
    }
    current_target.adapter = target.adapter;
    current_target.bus = target.bus;
    return result;
}

void begin_break_handling() {
    interrupt_pending = 0;
    set_break_disposition(record_interrupt);
}

void end_break_handling() { set_break_disposition(SIG_DFL); }

bool interrupt_requested() { return interrupt_pending != 0; }

void clear_interrupt() { interrupt_pending = 0; }

}  // namespace zv::scsi
