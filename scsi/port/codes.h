// Names for the SCSI values that the command layer, the emulated drive and
// the tests share: operation codes, statuses, sense keys and flags, and the
// additional sense codes and qualifiers (ASC/ASCQ) that either side acts on.
#pragma once

#include <cstdint>

namespace zv::scsi {

namespace op {
constexpr std::uint8_t TEST_UNIT_READY = 0x00;
constexpr std::uint8_t REWIND = 0x01;
constexpr std::uint8_t REQUEST_SENSE = 0x03;
constexpr std::uint8_t READ_BLOCK_LIMITS = 0x05;
constexpr std::uint8_t READ_6 = 0x08;
constexpr std::uint8_t WRITE_6 = 0x0A;
constexpr std::uint8_t WRITE_FILEMARKS_6 = 0x10;
constexpr std::uint8_t SPACE_6 = 0x11;
constexpr std::uint8_t INQUIRY = 0x12;
constexpr std::uint8_t MODE_SELECT_6 = 0x15;
constexpr std::uint8_t MODE_SENSE_6 = 0x1A;
constexpr std::uint8_t LOAD_UNLOAD = 0x1B;
constexpr std::uint8_t PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E;
constexpr std::uint8_t READ_POSITION = 0x34;
constexpr std::uint8_t LOG_SELECT = 0x4C;
constexpr std::uint8_t LOG_SENSE = 0x4D;
}  // namespace op

namespace status {
constexpr std::uint8_t GOOD = 0x00;
constexpr std::uint8_t CHECK_CONDITION = 0x02;
constexpr std::uint8_t CONDITION_MET = 0x04;
constexpr std::uint8_t BUSY = 0x08;
constexpr std::uint8_t RESERVATION_CONFLICT = 0x18;
constexpr std::uint8_t COMMAND_TERMINATED = 0x22;
constexpr std::uint8_t TASK_SET_FULL = 0x28;
}  // namespace status

namespace sense_key {
constexpr std::uint8_t NO_SENSE = 0x0;
constexpr std::uint8_t RECOVERED_ERROR = 0x1;
constexpr std::uint8_t NOT_READY = 0x2;
constexpr std::uint8_t MEDIUM_ERROR = 0x3;
constexpr std::uint8_t HARDWARE_ERROR = 0x4;
constexpr std::uint8_t ILLEGAL_REQUEST = 0x5;
constexpr std::uint8_t UNIT_ATTENTION = 0x6;
constexpr std::uint8_t DATA_PROTECT = 0x7;
constexpr std::uint8_t BLANK_CHECK = 0x8;
constexpr std::uint8_t VOLUME_OVERFLOW = 0xD;
}  // namespace sense_key

// Byte 2 of fixed-format sense data: the flags beside the sense key.
namespace sense_flag {
constexpr std::uint8_t FILEMARK = 0x80;
constexpr std::uint8_t EOM = 0x40;
constexpr std::uint8_t ILI = 0x20;
}  // namespace sense_flag

// An additional sense code with its qualifier (sense bytes 12 and 13).
struct AdditionalSense {
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};

namespace asc {
constexpr AdditionalSense NO_ADDITIONAL_SENSE{0x00, 0x00};
constexpr AdditionalSense FILEMARK_DETECTED{0x00, 0x01};
constexpr AdditionalSense END_OF_PARTITION_MEDIUM_DETECTED{0x00, 0x02};
constexpr AdditionalSense BEGINNING_OF_PARTITION_MEDIUM_DETECTED{0x00, 0x04};
constexpr AdditionalSense END_OF_DATA_DETECTED{0x00, 0x05};
constexpr AdditionalSense BECOMING_READY{0x04, 0x01};
constexpr AdditionalSense UNRECOVERED_READ_ERROR{0x11, 0x00};
constexpr AdditionalSense PARAMETER_LIST_LENGTH_ERROR{0x1A, 0x00};
constexpr AdditionalSense INVALID_COMMAND_OPERATION_CODE{0x20, 0x00};
constexpr AdditionalSense INVALID_FIELD_IN_CDB{0x24, 0x00};
constexpr AdditionalSense LOGICAL_UNIT_NOT_SUPPORTED{0x25, 0x00};
constexpr AdditionalSense INVALID_FIELD_IN_PARAMETER_LIST{0x26, 0x00};
constexpr AdditionalSense WRITE_PROTECTED{0x27, 0x00};
constexpr AdditionalSense POWER_ON_RESET{0x29, 0x00};
constexpr AdditionalSense MEDIUM_NOT_PRESENT{0x3A, 0x00};
}  // namespace asc

// Log pages (LOG SENSE) and their parameter codes.
namespace log_page {
constexpr std::uint8_t SUPPORTED_PAGES = 0x00;
constexpr std::uint8_t WRITE_ERROR_COUNTERS = 0x02;
constexpr std::uint8_t READ_ERROR_COUNTERS = 0x03;
constexpr std::uint8_t SEQUENTIAL_ACCESS_DEVICE = 0x0C;
constexpr std::uint8_t DEVICE_STATISTICS = 0x14;
constexpr std::uint8_t VOLUME_STATISTICS = 0x17;
constexpr std::uint8_t DATA_COMPRESSION = 0x1B;
constexpr std::uint8_t TAPEALERT = 0x2E;
}  // namespace log_page

// Parameters of the write and read error counter pages.
namespace error_counter {
constexpr std::uint16_t CORRECTED_WITHOUT_DELAY = 0x0000;
constexpr std::uint16_t CORRECTED_WITH_DELAYS = 0x0001;
constexpr std::uint16_t TOTAL_REWRITES_OR_REREADS = 0x0002;
constexpr std::uint16_t TOTAL_CORRECTED = 0x0003;
constexpr std::uint16_t CORRECTION_ALGORITHM_RUNS = 0x0004;
constexpr std::uint16_t TOTAL_BYTES_PROCESSED = 0x0005;
constexpr std::uint16_t TOTAL_UNCORRECTED = 0x0006;
}  // namespace error_counter

// Parameters of the Device Statistics page (14h): the drive's lifetime.
namespace device_statistic {
constexpr std::uint16_t VOLUME_LOADS = 0x0000;
constexpr std::uint16_t CLEANING_OPERATIONS = 0x0001;
constexpr std::uint16_t POWER_ON_HOURS = 0x0002;
constexpr std::uint16_t MEDIUM_MOTION_HOURS = 0x0003;
constexpr std::uint16_t METRES_OF_TAPE_PROCESSED = 0x0004;
constexpr std::uint16_t POWER_CYCLES = 0x000C;
constexpr std::uint16_t HARD_WRITE_ERRORS = 0x000E;
constexpr std::uint16_t HARD_READ_ERRORS = 0x000F;
}  // namespace device_statistic

// Parameters of the Volume Statistics page (17h): the loaded cartridge.
namespace volume_statistic {
constexpr std::uint16_t THREAD_COUNT = 0x0001;
constexpr std::uint16_t DATA_SETS_WRITTEN = 0x0002;
constexpr std::uint16_t WRITE_RETRIES = 0x0003;
constexpr std::uint16_t UNRECOVERED_WRITE_ERRORS = 0x0004;
constexpr std::uint16_t DATA_SETS_READ = 0x0007;
constexpr std::uint16_t READ_RETRIES = 0x0008;
constexpr std::uint16_t UNRECOVERED_READ_ERRORS = 0x0009;
constexpr std::uint16_t NATIVE_CAPACITY_MB = 0x0016;
constexpr std::uint16_t USED_NATIVE_CAPACITY_MB = 0x0017;
constexpr std::uint16_t BEGINNING_OF_MEDIUM_PASSES = 0x0101;
constexpr std::uint16_t MIDDLE_OF_MEDIUM_PASSES = 0x0102;
}  // namespace volume_statistic

// Parameters of the Data Compression log page (1Bh): ratios in hundredths;
// each amount in whole MB (10^6 bytes) and the bytes beyond them.
namespace compression_statistic {
constexpr std::uint16_t READ_RATIO = 0x0000;
constexpr std::uint16_t WRITE_RATIO = 0x0001;
constexpr std::uint16_t MB_TO_HOST = 0x0002;
constexpr std::uint16_t BYTES_TO_HOST = 0x0003;
constexpr std::uint16_t MB_FROM_MEDIUM = 0x0004;
constexpr std::uint16_t BYTES_FROM_MEDIUM = 0x0005;
constexpr std::uint16_t MB_FROM_HOST = 0x0006;
constexpr std::uint16_t BYTES_FROM_HOST = 0x0007;
constexpr std::uint16_t MB_TO_MEDIUM = 0x0008;
constexpr std::uint16_t BYTES_TO_MEDIUM = 0x0009;
}  // namespace compression_statistic

// Vital product data pages (INQUIRY with EVPD).
namespace vpd {
constexpr std::uint8_t SUPPORTED_PAGES = 0x00;
constexpr std::uint8_t UNIT_SERIAL_NUMBER = 0x80;
}  // namespace vpd

}  // namespace zv::scsi
