// The drive's health as the drive itself reports it in standard pages: its
// identity and unit serial number, its block limits, the log pages it
// supports, its TapeAlert flags and its error and data counters. Read
// before the test and after it, and printed side by side.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frontend/output/output.h"

namespace zv::scsi {
class Session;
}

namespace zv::tape {

class Drive;

// How reading one piece went.
enum class PieceState {
    not_read,     // not asked (an earlier answer made it pointless)
    unsupported,  // the drive does not have it
    failed,       // the command failed; failure says how
    malformed,    // the answer does not add up; failure says what was wrong
    read,
};

// A counter page, by parameter code (never by offset): slot i holds the
// counter of row i of the page's table (log_parameters), so the codes the
// table does not name are skipped. For 02h, 03h and 0Ch the slot is the code.
struct CounterPage {
    static constexpr unsigned PARAMETERS = 12;
    PieceState state = PieceState::not_read;
    std::string failure;
    bool present[PARAMETERS] = {};
    std::uint64_t values[PARAMETERS] = {};
};

struct HealthSnapshot {
    // False when the drive did not answer at all: nothing else was read.
    bool answered = false;
    std::string vendor;
    std::string product;
    std::string revision;
    PieceState serial_state = PieceState::not_read;
    std::string serial;
    std::string serial_failure;  // what did not add up in the page
    PieceState limits_state = PieceState::not_read;
    std::string limits_failure;  // what did not add up in the answer
    std::uint32_t max_block_length = 0;
    std::uint16_t min_block_length = 0;
    PieceState pages_state = PieceState::not_read;
    std::string pages_failure;
    std::vector<std::uint8_t> supported_pages;  // page codes, as listed
    PieceState tapealert_state = PieceState::not_read;
    std::string tapealert_failure;
    std::uint64_t tapealert_flags = 0;  // bit n-1: flag n
    CounterPage write_errors;           // page 02h
    CounterPage read_errors;            // page 03h
    CounterPage sequential;             // page 0Ch
    CounterPage device_statistics;      // page 14h
    CounterPage volume_statistics;      // page 17h
    CounterPage data_compression;       // page 1Bh
    // The Data Compression mode page (0Fh): unsupported when the drive has
    // none, failed when MODE SENSE failed otherwise.
    PieceState compression_state = PieceState::not_read;
    std::string compression_failure;
    bool compression_capable = false;  // DCC
    bool compression_enabled = false;  // DCE
};

// The counter pages of the section, in the order they are read and printed:
// the line that says a page was not read, the summary's member and where the
// snapshot keeps the page. The report, the JSON and the metrics all go by it.
struct CounterSection {
    std::uint8_t page;
    const char* label;
    const char* json_key;
    CounterPage HealthSnapshot::*counters;
};
std::span<const CounterSection> counter_sections();

// Whether the drive lists the log page (page 00h, as read into the snapshot).
bool lists_page(const HealthSnapshot& snapshot, std::uint8_t page);

// ---- The drive's answers ----------------------------------------------------
// Each parser takes the buffer and the bytes the drive moved into it (the
// transfer length less the residual) and reads neither past them nor past a
// length field of the answer. An answer that does not add up is malformed,
// with what was wrong in failure, and gives no values.

// The allocation length of every LOG SENSE: a page that fills it was cut by
// the allocation, not by the drive, and is read as far as whole parameters go.
constexpr std::uint16_t LOG_PAGE_ALLOCATION = 1024;
// The allocation length of the unit serial number page.
constexpr std::uint8_t VPD_ALLOCATION = 0xFF;

// Vendor, product and revision of standard INQUIRY data, as far as they
// arrived (scsi::DriveIdentity): a zero byte ends a field, blanks around it
// are dropped.
void parse_identity(const std::uint8_t* data, std::uint32_t moved, HealthSnapshot& snapshot);
// VPD page 80h: read, malformed, or unsupported when the answer is another
// page.
PieceState parse_serial_page(const std::uint8_t* data, std::uint32_t moved, std::string& serial, std::string& failure);
// READ BLOCK LIMITS: read or malformed (short, or a smallest block above the
// largest).
PieceState parse_block_limits(const std::uint8_t* data, std::uint32_t moved, std::uint32_t& largest,
                              std::uint16_t& smallest, std::string& failure);
// Log pages 00h, 2Eh and a counter page (02h, 03h, 0Ch, 14h, 17h, 1Bh): read, malformed, or
// failed when the drive returned another page than the one asked for. A
// parameter code twice, a parameter running past the page end or one without
// a value makes a page malformed; the counter page's state is set too.
PieceState parse_supported_pages(const std::uint8_t* data, std::uint32_t moved, std::vector<std::uint8_t>& pages,
                                 std::string& failure);
PieceState parse_tapealert_page(const std::uint8_t* data, std::uint32_t moved, std::uint64_t& flags,
                                std::string& failure);
PieceState parse_counter_page(std::uint8_t page, const std::uint8_t* data, std::uint32_t moved, CounterPage& counters);

// LOG SENSE of a counter page into buffer (LOG_PAGE_ALLOCATION bytes) and
// its counters; the page's state (unsupported: the drive refused the page),
// with the failure in counters.
PieceState read_counter_page(scsi::Session& scsi, std::uint8_t page, std::uint8_t* buffer, CounterPage& counters);

// Reads what the drive reports. A piece the drive does not support, that
// fails or whose answer does not add up is noted in the snapshot, never an
// error; nothing is printed.
void read_health(Drive& drive, HealthSnapshot& snapshot);

// The section, to the console and the output file: the snapshot before the
// test (before null), or the one after it beside the one before.
void print_health(frontend::OutputChannels& channels, const HealthSnapshot& now, const HealthSnapshot* before);

// Parameters of the sequential-access device page (0Ch); the ratio is made
// of the first two.
constexpr unsigned SEQUENTIAL_FROM_HOST = 0;
constexpr unsigned SEQUENTIAL_TO_MEDIUM = 1;
constexpr unsigned SEQUENTIAL_FROM_MEDIUM = 2;
constexpr unsigned SEQUENTIAL_TO_HOST = 3;

// One counter of the pages above: where it is, and how the health section
// and the run summary's JSON name it.
struct LogParameter {
    std::uint8_t page;
    std::uint16_t code;    // parameter code
    const char* label;     // the section's line
    const char* json_key;  // the summary's member
};
// The counters of a counter page in the order they are printed (at most
// CounterPage::PARAMETERS); none for another page.
std::span<const LogParameter> log_parameters(std::uint8_t page);
// The slot of a page's parameter in CounterPage, or -1 when the table does
// not name it.
int parameter_slot(std::uint8_t page, unsigned code);

// A counter's growth from before to now, by slot: false when either page or
// counter was not read, or the counter went back (reset by a power cycle).
bool counter_difference(const CounterPage& now, const CounterPage& before, unsigned slot, std::uint64_t& difference);
// Bytes from the host over bytes to the medium between the two snapshots;
// false when either is unknown or nothing reached the medium.
bool compression_ratio(const HealthSnapshot& after, const HealthSnapshot& before, double& ratio);
// From the Volume Statistics page: the cartridge's native capacity after the
// test and the growth of its used native capacity, both in MB; false when
// either is unknown.
bool capacity_used(const HealthSnapshot& after, const HealthSnapshot& before, std::uint64_t& used_mb,
                   std::uint64_t& native_mb);

// The flags set in a snapshot whose severity is critical.
bool has_critical_flag(std::uint64_t flags);

}  // namespace zv::tape
