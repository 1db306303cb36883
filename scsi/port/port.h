// The port driver interface: the only way either program reaches a SCSI
// device. Two implementations: the Linux SCSI generic layer for real drives
// and the virtual SCSI bus of emulator/. Callers never know which one runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::port {

using Handle = std::intptr_t;
constexpr Handle INVALID_HANDLE = -1;

// The numeric codes the status report and zvscan print (see error_code()):
// the system error codes of the platform whose port interface this one
// stands in for, where one means the same.
constexpr std::uint32_t ERROR_NONE = 0;
constexpr std::uint32_t ERROR_NOT_FOUND = 2;  // no such adapter or tape device
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
constexpr std::uint32_t ERROR_IN_USE = 32;  // held by another process
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;  // a request that cannot be sent as given
constexpr std::uint32_t ERROR_BUS_RESET = 1111;
constexpr std::uint32_t ERROR_IO_DEVICE = 1117;  // the virtual bus's failing adapter or device
// Codes with bit 29 set (the range Windows leaves to applications) for
// failures that have no system code of their own:
//   2000000xh  conditions of the Linux port
//   2001xxxxh  any other errno, in the low 16 bits (20010005h is EIO)
//   2002HHDDh  a transport failure: host status HH, driver status DD of SG_IO
constexpr std::uint32_t ERROR_COMMAND_NOT_PERMITTED = 0x20000001;
constexpr std::uint32_t ERROR_TRANSFER_TOO_LARGE = 0x20000002;
constexpr std::uint32_t ERROR_NO_SG_NODE = 0x20000003;
constexpr std::uint32_t ERRNO_CODE_BASE = 0x20010000;
constexpr std::uint32_t TRANSPORT_CODE_BASE = 0x20020000;

constexpr std::uint32_t errno_code(int error) {
    return ERRNO_CODE_BASE | (static_cast<std::uint32_t>(error) & 0xFFFFu);
}
constexpr std::uint32_t transport_code(std::uint8_t host_status, std::uint8_t driver_status) {
    return TRANSPORT_CODE_BASE | (std::uint32_t{host_status} << 8) | driver_status;
}

constexpr std::uint32_t PASS_THROUGH_TIMEOUT_SECONDS = 108000;  // 30 hours
constexpr std::uint8_t SENSE_CAPACITY = 255;

enum class Direction : std::uint8_t { in, out };

// What went wrong with a call, the same for every implementation.
enum class ErrorKind : std::uint8_t {
    none,
    not_found,           // no such adapter, tape device or device at the address
    in_use,              // held by another process
    access_denied,       // no permission
    not_supported,       // the handle or the system cannot do this
    invalid_request,     // an unknown handle or a request that cannot be sent as given
    transfer_too_large,  // more data than the system moves in one command
    transport,           // the command was lost on its way (host or driver status)
    other,
};

// The finer cause, where the code that is printed tells it apart.
enum class ErrorDetail : std::uint8_t {
    none,
    invalid_handle,   // invalid_request: the handle is not open
    command_filter,   // access_denied: the kernel refuses the command itself
    no_generic_node,  // not_found: the device has no SCSI generic node
    bus_reset,        // transport: the bus was reset
    write_protect,    // other: read-only file system or node
    system_code,      // other: a system code of the port's own (system_code)
};

struct PortError {
    ErrorKind kind = ErrorKind::none;
    ErrorDetail detail = ErrorDetail::none;
    std::uint8_t host_status = 0;  // Linux SG_IO, for transport
    std::uint8_t driver_status = 0;
    int system_error = 0;           // the errno behind it, when there is one
    std::uint32_t system_code = 0;  // for ErrorDetail::system_code
};

// One row of the error table: a printed code, the error of a port it stands
// for and its texts. Every code a port produces has a row, but those of the
// errno and transport ranges above; so has every code the status report
// names.
struct ErrorCode {
    std::uint32_t code;
    ErrorKind kind;
    ErrorDetail detail;  // system_code: a code no port error stands behind
    // This system's words: the Linux port's text for the code, or null.
    const char* text;
    // The virtual bus's text: the message the emulated system has for the
    // code, or null.
    const char* system_message;
    // The status report shows text whatever the port ("Win32 SRB status").
    bool status_report;
};

// The row of a code, or null.
const ErrorCode* find_error_code(std::uint32_t code);
// The code for an error, as printed ("Win32 SRB status", zvscan).
std::uint32_t error_code(const PortError& error);
// The error that a code stands for: the reverse of error_code().
PortError error_for_code(std::uint32_t code);

// What a call did. For pass_through: whether the command reached the device
// and what came back; for any call, when it failed, why.
struct Result {
    PortError error;
    bool sent = false;  // pass_through: the device answered, whatever its status
    std::uint8_t scsi_status = 0;
    std::uint8_t sense_length = 0;  // sense bytes returned
    std::uint32_t moved = 0;        // data bytes moved

    bool ok() const { return error.kind == ErrorKind::none; }
    ErrorKind kind() const { return error.kind; }
    std::uint32_t code() const { return error_code(error); }
};

inline Result failure(ErrorKind kind, ErrorDetail detail = ErrorDetail::none) {
    Result result;
    result.error.kind = kind;
    result.error.detail = detail;
    return result;
}

// One device as an adapter lists it.
struct InquiryRecord {
    std::uint8_t path_id = 0;
    std::uint8_t target_id = 0;
    std::uint8_t lun = 0;
    bool claimed = false;           // an upper-level (class) driver owns it
    std::uint8_t inquiry[36] = {};  // standard INQUIRY data, first 36 bytes
};

struct BusInquiry {
    std::uint8_t initiator_id = 0;
    std::vector<InquiryRecord> devices;  // in the adapter's order
};

struct AdapterInquiry {
    std::vector<BusInquiry> buses;
};

// Where a device is: the one address type of both programs.
struct ScsiAddress {
    std::uint8_t adapter = 0;  // port number
    std::uint8_t bus = 0;      // path id
    std::uint8_t target = 0;
    std::uint8_t lun = 0;

    friend bool operator==(const ScsiAddress&, const ScsiAddress&) = default;
};

// One CDB, submitted synchronously: what is sent. Data moves directly in
// data_buffer; what came back is in the Result and the sense area.
struct PassThroughRequest {
    std::uint8_t path_id = 0;
    std::uint8_t target_id = 0;
    std::uint8_t lun = 0;
    std::uint8_t cdb_length = 0;
    std::uint8_t cdb[16] = {};
    Direction direction = Direction::in;
    std::uint32_t data_length = 0;
    std::uint32_t timeout_seconds = PASS_THROUGH_TIMEOUT_SECONDS;
    void* data_buffer = nullptr;
    std::uint8_t sense_capacity = SENSE_CAPACITY;
};

// Where a command's sense bytes land; the first Result::sense_length are valid.
struct SenseArea {
    std::uint8_t bytes[256];
};

// A device node that an open could not take, for a reason other than "no
// such device": the node of a failed open, or one that an adapter opened all
// the same could not take. It names what the user can check and fix, where
// the code alone cannot.
struct NodeFailure {
    std::string node;  // as the user knows it: "/dev/nst0"
    PortError error;
    bool has_address = false;  // the device behind the node, when the port
    ScsiAddress address;       // can tell without opening it
};

// The most data one command can carry to a device, and where that figure
// comes from ("2048 segments of 4 KiB, SG_GET_SG_TABLESIZE of /dev/sg1").
struct TransferLimit {
    std::uint64_t bytes = 0;  // 0: the port knows no limit
    std::string source;
};

struct StoredSerialPage {
    std::vector<std::uint8_t> bytes;
    std::string node;
};

class PortDriver {
public:
    virtual ~PortDriver() = default;

    // Adapter N or tape device N, for this process alone; handle is set when
    // the result is ok. A port may take the device itself only when the first
    // command goes to it, and then report "in use" for that command.
    virtual Result open_adapter(std::uint8_t number, Handle& handle) = 0;
    virtual Result open_tape(std::uint8_t number, Handle& handle) = 0;
    // Adapter N for a program that only looks: its commands never keep
    // another process from a device. The same as open_adapter where the port
    // has no such difference.
    virtual Result open_adapter_shared(std::uint8_t number, Handle& handle) { return open_adapter(number, handle); }
    virtual Result close(Handle handle) = 0;
    // The devices an adapter handle reports, bus by bus.
    virtual Result get_inquiry_data(Handle adapter, AdapterInquiry& data) = 0;
    // The SCSI address of a tape device handle.
    virtual Result get_address(Handle tape, ScsiAddress& address) = 0;
    // Not ok when the call itself failed (nothing trustworthy came back);
    // ok and sent when the device answered, whatever its status.
    virtual Result pass_through(Handle handle, const PassThroughRequest& request, SenseArea& sense) = 0;
    // The implementation's text for an error code, or empty when it has none.
    virtual std::string error_text(std::uint32_t error_code) = 0;
    // The nodes that the last open, and the commands on its handles since,
    // could not take.
    virtual const std::vector<NodeFailure>& node_failures() const = 0;
    // The largest target id and LUN this port can address. Parallel SCSI
    // stops at 15 and 7; SAS, Fibre Channel and iSCSI behind the Linux SCSI
    // layer go up to 255 for both (what a one-byte address holds).
    virtual std::uint8_t highest_target_id() const { return 255; }
    virtual std::uint8_t highest_lun() const { return 255; }
    // The device node that commands to the device at this address go
    // through on this handle, as the user knows it ("/dev/nst0"); empty
    // where there is none (not yet opened, or a port without device nodes).
    virtual std::string device_node(Handle handle, const ScsiAddress& device) const {
        (void)handle;
        (void)device;
        return {};
    }
    // What the system read of the device at this address (on this adapter
    // handle) when it found it, so that a program that only looks need not
    // send a command: the unit serial number page (VPD page 80h) as the
    // device sent it, empty where the system keeps none, and the device's
    // generic node ("/dev/sg1"), empty where it has none.
    virtual StoredSerialPage stored_serial_page(Handle adapter, const ScsiAddress& device) const {
        (void)adapter;
        (void)device;
        return {};
    }
    // The largest data transfer of one command to the device at this address
    // on this handle; none where the port has no limit of its own.
    virtual TransferLimit transfer_limit(Handle handle, const ScsiAddress& device) {
        (void)handle;
        (void)device;
        return {};
    }
};

// An open handle that closes itself. Move-only.
class DeviceHandle {
public:
    DeviceHandle() = default;
    DeviceHandle(PortDriver& port, Handle handle) : port_(&port), handle_(handle) {}
    DeviceHandle(DeviceHandle&& other) noexcept
        : port_(std::exchange(other.port_, nullptr)), handle_(std::exchange(other.handle_, INVALID_HANDLE)) {}
    DeviceHandle& operator=(DeviceHandle&& other) noexcept {
        if (this != &other) {
            close();
            port_ = std::exchange(other.port_, nullptr);
            handle_ = std::exchange(other.handle_, INVALID_HANDLE);
        }
        return *this;
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    ~DeviceHandle() { close(); }

    explicit operator bool() const { return handle_ != INVALID_HANDLE; }
    Handle get() const { return handle_; }
    // Closes now, for a caller that wants to know how it went.
    Result close() {
        if (handle_ == INVALID_HANDLE || port_ == nullptr) return {};
        return port_->close(std::exchange(handle_, INVALID_HANDLE));
    }

private:
    PortDriver* port_ = nullptr;
    Handle handle_ = INVALID_HANDLE;
};

DeviceHandle open_adapter(PortDriver& port, std::uint8_t number, Result& result);
DeviceHandle open_tape(PortDriver& port, std::uint8_t number, Result& result);

}  // namespace zv::port
