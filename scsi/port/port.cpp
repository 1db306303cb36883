/*
 * Maps the numeric error codes the program prints to the kind and detail of a port error, and back
 * again. A single table pairs each known code with its kind, its detail and its texts. error_code
 * and error_for_code consult it first and fall back to the errno and transport ranges, which are
 * computed rather than listed. The open helpers wrap a successful open in a DeviceHandle so that
 * the handle is closed when that object goes away.
 */
#include "scsi/port/port.h"

namespace zv::port {

namespace {

using Kind = ErrorKind;
using Detail = ErrorDetail;

// error_code returns the first row whose kind and detail both match, so each such pair must appear
// once. For example, invalid_request with no detail prints 87, while with invalid_handle it prints
// 6. Rows with detail system_code are never matched this way, because error_code returns their
// stored code first.
constexpr ErrorCode ERROR_TABLE[] = {
    {ERROR_NONE, Kind::none, Detail::none, "no error", nullptr, true},
    {ERROR_NOT_FOUND, Kind::not_found, Detail::none, "device not found", "The system cannot find the file specified.",
     true},
    {ERROR_ACCESS_DENIED, Kind::access_denied, Detail::none,
     "permission denied (run as root or join the disk/tape group)", nullptr, false},
    {ERROR_INVALID_HANDLE, Kind::invalid_request, Detail::invalid_handle, "invalid handle", "The handle is invalid.",
     false},
    {ERROR_WRITE_PROTECT, Kind::other, Detail::write_protect, "write protect", nullptr, true},
    {ERROR_IN_USE, Kind::in_use, Detail::none, "device is in use by another process",
     "The process cannot access the file because it is being used by another process.", true},
    {ERROR_NOT_SUPPORTED, Kind::not_supported, Detail::none, "function not supported", "The request is not supported.",
     true},
    {ERROR_INVALID_PARAMETER, Kind::invalid_request, Detail::none, "invalid parameter", "The parameter is incorrect.",
     false},
    // The tape class driver's codes: no port here produces them, but the
    // status report has always named them.
    {1100, Kind::other, Detail::system_code, "EOM", nullptr, true},
    {1101, Kind::other, Detail::system_code, "filemark detected", nullptr, true},
    {1102, Kind::other, Detail::system_code, "BOM", nullptr, true},
    {1103, Kind::other, Detail::system_code, "setmark detected", nullptr, true},
    {1104, Kind::other, Detail::system_code, "EOD", nullptr, true},
    {1105, Kind::other, Detail::system_code, "partition failure", nullptr, true},
    {1106, Kind::other, Detail::system_code, "ILI", nullptr, true},
    {1107, Kind::other, Detail::system_code, "device not partitioned", nullptr, true},
    {1108, Kind::other, Detail::system_code, "unable to lock media", nullptr, true},
    {1109, Kind::other, Detail::system_code, "unable to unload media", nullptr, true},
    {1110, Kind::other, Detail::system_code, "media changed", nullptr, true},
    {ERROR_BUS_RESET, Kind::transport, Detail::bus_reset, "bus reset detected", nullptr, true},
    {1112, Kind::other, Detail::system_code, "no media in drive", nullptr, true},
    {ERROR_IO_DEVICE, Kind::other, Detail::system_code, nullptr,
     "The request could not be performed because of an I/O device error.", false},
    {ERROR_COMMAND_NOT_PERMITTED, Kind::access_denied, Detail::command_filter,
     "command refused by the kernel: needs CAP_SYS_RAWIO (run as root)", nullptr, false},
    {ERROR_TRANSFER_TOO_LARGE, Kind::transfer_too_large, Detail::none,
     "transfer too large for the kernel: lower /maxtl", nullptr, false},
    {ERROR_NO_SG_NODE, Kind::not_found, Detail::no_generic_node, "no SCSI generic node for the device (modprobe sg)",
     nullptr, false},
};

}  // namespace

// A linear scan by code. It returns null for codes in the errno and transport ranges, which have
// no rows.
const ErrorCode* find_error_code(std::uint32_t code) {
    for (const ErrorCode& row : ERROR_TABLE)
        if (row.code == code) return &row;
    return nullptr;
}

std::uint32_t error_code(const PortError& error) {
    // Returned unchanged, so a stored 1104 prints as 1104.
    if (error.detail == ErrorDetail::system_code) return error.system_code;
    for (const ErrorCode& row : ERROR_TABLE)
        if (row.kind == error.kind && row.detail == error.detail) return row.code;
    // The rest carry their number: the transport's status bytes or the errno.
    if (error.kind == ErrorKind::transport) return transport_code(error.host_status, error.driver_status);
    return errno_code(error.system_error);
}

PortError error_for_code(std::uint32_t code) {
    PortError error;
    const ErrorCode* row = find_error_code(code);
    // Codes whose row has detail system_code, such as 1104 or 1117, skip this and are kept below
    // as a system code.
    if (row != nullptr && row->detail != ErrorDetail::system_code) {
        error.kind = row->kind;
        error.detail = row->detail;
        return error;
    }
    // Reverses transport_code: 20020700h gives host status 07h and driver status 00h.
    if ((code & 0xFFFF0000u) == TRANSPORT_CODE_BASE) {
        error.kind = ErrorKind::transport;
        error.host_status = static_cast<std::uint8_t>(code >> 8);
        error.driver_status = static_cast<std::uint8_t>(code);
        return error;
    }
    error.kind = ErrorKind::other;
    // Reverses errno_code: 20010005h gives system_error 5.
    if ((code & 0xFFFF0000u) == ERRNO_CODE_BASE) {
        error.system_error = static_cast<int>(code & 0xFFFFu);
    } else {
        // Any other code, listed or not, is carried as it is, so error_code prints the same number
        // back.
        error.detail = ErrorDetail::system_code;
        error.system_code = code;
    }
    return error;
}

// Only a successful open is wrapped. On failure the returned DeviceHandle tests false and result
// holds the reason.
DeviceHandle open_adapter(PortDriver& port, std::uint8_t number, Result& result) {
    Handle handle = INVALID_HANDLE;
    result = port.open_adapter(number, handle);
    return result.ok() ? DeviceHandle(port, handle) : DeviceHandle();
}

// Works like open_adapter, for tape device N.
DeviceHandle open_tape(PortDriver& port, std::uint8_t number, Result& result) {
    Handle handle = INVALID_HANDLE;
    result = port.open_tape(number, handle);
    return result.ok() ? DeviceHandle(port, handle) : DeviceHandle();
}

}  // namespace zv::port
