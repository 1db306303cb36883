// How the Linux SCSI generic port driver names its failures: errno and
// SG_IO's host and driver status onto the port's error kinds. Where a Linux
// failure means what a Windows system error code means, the kind's code is
// that number, so the status report's table names it.
#pragma once

#include <cstdint>

#include "scsi/port/port.h"

namespace zv::port {

// Host status values of sg_io_hdr (the kernel's DID_* codes).
enum HostStatus : std::uint8_t {
    DID_OK = 0x00,
    DID_NO_CONNECT = 0x01,
    DID_BUS_BUSY = 0x02,
    DID_TIME_OUT = 0x03,
    DID_BAD_TARGET = 0x04,
    DID_ABORT = 0x05,
    DID_PARITY = 0x06,
    DID_ERROR = 0x07,
    DID_RESET = 0x08,
    DID_BAD_INTR = 0x09,
    DID_PASSTHROUGH = 0x0A,
    DID_SOFT_ERROR = 0x0B,
    DID_IMM_RETRY = 0x0C,
    DID_REQUEUE = 0x0D,
    DID_TRANSPORT_DISRUPTED = 0x0E,
    DID_TRANSPORT_FAILFAST = 0x0F,
    DID_TARGET_FAILURE = 0x10,
    DID_NEXUS_FAILURE = 0x11,
    DID_ALLOC_FAILURE = 0x12,
    DID_MEDIUM_ERROR = 0x13,
    DID_TRANSPORT_MARGINAL = 0x14,
};

// Driver status values (low four bits; the high four are retry suggestions).
enum DriverStatus : std::uint8_t {
    DRIVER_OK = 0x00,
    DRIVER_BUSY = 0x01,
    DRIVER_SOFT = 0x02,
    DRIVER_MEDIA = 0x03,
    DRIVER_ERROR = 0x04,
    DRIVER_INVALID = 0x05,
    DRIVER_TIMEOUT = 0x06,
    DRIVER_HARD = 0x07,
    DRIVER_SENSE = 0x08,  // sense data came back: not a failure
};

// Which call failed: EPERM from SG_IO is the kernel's command filter; from
// an SG_IO that moves data, EINVAL and ENOMEM mean the transfer was larger
// than the kernel takes in one command, and so does EIO through st (whose
// SG_IO refuses a length beyond the adapter's max_hw_sectors with EIO before
// sending anything). sg never says EIO for a length: there it is an I/O error.
enum class FailedCall : std::uint8_t { open_or_query, command, data_command, st_data_command };

// Maps a failed system call's errno onto an error.
PortError error_for_errno(int error, FailedCall call);
// The same as its printed code.
inline std::uint32_t code_for_errno(int error, FailedCall call) { return error_code(error_for_errno(error, call)); }

// The text for every code this driver produces; empty for others.
std::string linux_sg_error_text(std::uint32_t code);

}  // namespace zv::port
