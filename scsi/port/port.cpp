#include "scsi/port/port.h"

namespace zv::port {

namespace {

// The one map from errors to printed codes, and the plain text of each code.
struct ErrorRow {
    ErrorKind kind;
    ErrorDetail detail;
    std::uint32_t code;
    const char* text;
};

constexpr ErrorRow ERROR_TABLE[] = {
    {ErrorKind::none, ErrorDetail::none, ERROR_NONE, "no error"},
    {ErrorKind::not_found, ErrorDetail::none, ERROR_NOT_FOUND, "device not found"},
    {ErrorKind::not_found, ErrorDetail::no_generic_node, ERROR_NO_SG_NODE,
     "no SCSI generic node for the device (modprobe sg)"},
    {ErrorKind::in_use, ErrorDetail::none, ERROR_IN_USE, "device is in use by another process"},
    {ErrorKind::access_denied, ErrorDetail::none, ERROR_ACCESS_DENIED,
     "permission denied (run as root or join the disk/tape group)"},
    {ErrorKind::access_denied, ErrorDetail::command_filter, ERROR_COMMAND_NOT_PERMITTED,
     "command refused by the kernel: needs CAP_SYS_RAWIO (run as root)"},
    {ErrorKind::not_supported, ErrorDetail::none, ERROR_NOT_SUPPORTED, "function not supported"},
    {ErrorKind::invalid_request, ErrorDetail::none, ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ErrorKind::invalid_request, ErrorDetail::invalid_handle, ERROR_INVALID_HANDLE, "invalid handle"},
    {ErrorKind::transfer_too_large, ErrorDetail::none, ERROR_TRANSFER_TOO_LARGE,
     "transfer too large for the kernel: lower /maxtl"},
    {ErrorKind::transport, ErrorDetail::bus_reset, ERROR_BUS_RESET, "bus reset detected"},
    {ErrorKind::other, ErrorDetail::write_protect, ERROR_WRITE_PROTECT, "write protect"},
};

}  // namespace

std::uint32_t error_code(const PortError& error) {
    if (error.detail == ErrorDetail::system_code) return error.system_code;
    for (const ErrorRow& row : ERROR_TABLE)
        if (row.kind == error.kind && row.detail == error.detail) return row.code;
    // The rest carry their number: the transport's status bytes or the errno.
    if (error.kind == ErrorKind::transport) return transport_code(error.host_status, error.driver_status);
    return errno_code(error.system_error);
}

PortError error_for_code(std::uint32_t code) {
    PortError error;
    for (const ErrorRow& row : ERROR_TABLE) {
        if (row.code != code) continue;
        error.kind = row.kind;
        error.detail = row.detail;
        return error;
    }
    if ((code & 0xFFFF0000u) == TRANSPORT_CODE_BASE) {
        error.kind = ErrorKind::transport;
        error.host_status = static_cast<std::uint8_t>(code >> 8);
        error.driver_status = static_cast<std::uint8_t>(code);
        return error;
    }
    error.kind = ErrorKind::other;
    if ((code & 0xFFFF0000u) == ERRNO_CODE_BASE) {
        error.system_error = static_cast<int>(code & 0xFFFFu);
    } else {
        error.detail = ErrorDetail::system_code;
        error.system_code = code;
    }
    return error;
}

const char* error_table_text(std::uint32_t code) {
    for (const ErrorRow& row : ERROR_TABLE)
        if (row.code == code) return row.text;
    return nullptr;
}

DeviceHandle open_adapter(PortDriver& port, std::uint8_t number, Result& result) {
    Handle handle = INVALID_HANDLE;
    result = port.open_adapter(number, handle);
    return result.ok() ? DeviceHandle(port, handle) : DeviceHandle();
}

DeviceHandle open_tape(PortDriver& port, std::uint8_t number, Result& result) {
    Handle handle = INVALID_HANDLE;
    result = port.open_tape(number, handle);
    return result.ok() ? DeviceHandle(port, handle) : DeviceHandle();
}

}  // namespace zv::port
