// The health section: what the drive says about itself in the standard
// pages that every SSC drive reports in the same layout.
#include "tape/health.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "scsi/cdb.h"
#include "scsi/identity.h"
#include "scsi/log_page.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/drive_mode.h"
#include "tape/tapealert.h"

namespace zv::tape {

namespace {

// Page control value handed to LOG SENSE. In the SCSI page control field, 1 selects the cumulative
// values rather than thresholds or defaults.
constexpr std::uint8_t PAGE_CONTROL_CUMULATIVE = 1;
// The label column of the report header: label, blank, dots, blank.
constexpr std::size_t LABEL_WIDTH = 30;

// Masks the value to its low byte and adds an "h" suffix, so 0x2E gives "2Eh" and 0x131 gives
// "31h". The 8-byte buffer holds the three characters and the terminator.
std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
    return text;
}

// Why the last command brought nothing back, for the one line that says so.
std::string failure_text(const scsi::Session& scsi) {
    // Checks are made in this order: a transport error first, then sense data with its key and
    // code, then the key alone, then the bare target status. For example, key 5 with ASC 24h and
    // ASCQ 00h prints "sense key 5h, ASC 24h, ASCQ 00h".
    char text[96];
    const scsi::CommandOutcome& outcome = scsi.last_outcome();
    const scsi::SenseFields& sense = scsi.sense();
    // Sense fields are quoted only when the target reported CHECK CONDITION and a sense key was
    // actually parsed. Otherwise the status byte is shown instead.
    const bool checked = outcome.target_status == scsi::status::CHECK_CONDITION && sense.has_key;
    if (outcome.srb_status != scsi::SRB_OK) {
        std::snprintf(text, sizeof text, "error code %lXh", static_cast<unsigned long>(outcome.error_code));
    } else if (checked && sense.has_code) {
        std::snprintf(text, sizeof text, "sense key %Xh, ASC %02Xh, ASCQ %02Xh", static_cast<unsigned>(sense.key),
                      static_cast<unsigned>(sense.code.asc), static_cast<unsigned>(sense.code.ascq));
    } else if (checked) {
        std::snprintf(text, sizeof text, "sense key %Xh", static_cast<unsigned>(sense.key));
    } else {
        std::snprintf(text, sizeof text, "status %02Xh", static_cast<unsigned>(outcome.target_status));
    }
    return text;
}

// The drive does not have what was asked for: ILLEGAL REQUEST for the
// command (20h/00h) or for the page in it (24h/00h).
bool not_supported(const scsi::Session& scsi) {
    return scsi.sense_is(scsi::sense_key::ILLEGAL_REQUEST, scsi::asc::INVALID_COMMAND_OPERATION_CODE) ||
           scsi.sense_is(scsi::sense_key::ILLEGAL_REQUEST, scsi::asc::INVALID_FIELD_IN_CDB);
}

// Callers attach a failure text only in the failed case. An unsupported piece is reported without
// a reason.
PieceState failed_state(const scsi::Session& scsi) {
    return not_supported(scsi) ? PieceState::unsupported : PieceState::failed;
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute lets the compiler check the arguments against the format. Text longer than 159
// characters is cut off by vsnprintf.
std::string format_text(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A log page as the health section judges it: another page than the one
// asked for is a failed read, a page that does not add up a malformed one.
PieceState open_page(const scsi::LogPageView& view, std::string& failure) {
    // Only a page with another code counts as failed. Every other state that is not read counts as
    // malformed. The view's failure text is copied in both cases.
    if (view.state() == scsi::LogPageView::State::read) return PieceState::read;
    failure = view.failure();
    return view.state() == scsi::LogPageView::State::other_page ? PieceState::failed : PieceState::malformed;
}

// A counter of any width; wider than 64 bits keeps the low 64.
std::uint64_t counter_value(const std::uint8_t* value, std::uint32_t length) {
    // Reads the bytes as big-endian. For example, 01 02 03 gives 0x010203, or 66051. A length of 0
    // gives 0. Past eight bytes, the earliest bytes are shifted out.
    std::uint64_t result = 0;
    for (std::uint32_t i = 0; i < length; ++i) result = (result << 8) | value[i];
    return result;
}

// Reads one log page into buffer: the state of the command, with its failure;
// moved is what arrived.
PieceState read_log_page(scsi::Session& scsi, std::uint8_t page, std::uint8_t* buffer, std::uint32_t& moved,
                         std::string& failure) {
    // The buffer must hold LOG_PAGE_ALLOCATION bytes. moved_within keeps the reported count within
    // that size. On failure moved is left untouched, and failure is written only when the state is
    // failed, not unsupported.
    const scsi::CommandOutcome answer = scsi.log_sense(page, PAGE_CONTROL_CUMULATIVE, buffer, LOG_PAGE_ALLOCATION);
    if (answer.failed()) {
        const PieceState state = failed_state(scsi);
        if (state == PieceState::failed) failure = "LOG SENSE: " + failure_text(scsi);
        return state;
    }
    moved = answer.moved_within(LOG_PAGE_ALLOCATION);
    return PieceState::read;
}

void read_counters(scsi::Session& scsi, const HealthSnapshot& snapshot, std::uint8_t page, std::uint8_t* buffer,
                   CounterPage& counters) {
    // A page missing from the drive's supported list is marked unsupported without sending any
    // command for it.
    if (!lists_page(snapshot, page)) {
        counters.state = PieceState::unsupported;
        return;
    }
    read_counter_page(scsi, page, buffer, counters);
}

// The supported pages list is read first because lists_page needs it for every later page. If that
// list is not read, the TapeAlert and counter pieces keep whatever the snapshot already held.
void read_log_pages(scsi::Session& scsi, HealthSnapshot& snapshot, std::uint8_t* buffer) {
    std::uint32_t moved = 0;
    snapshot.pages_state = read_log_page(scsi, scsi::log_page::SUPPORTED_PAGES, buffer, moved, snapshot.pages_failure);
    if (snapshot.pages_state == PieceState::read)
        snapshot.pages_state = parse_supported_pages(buffer, moved, snapshot.supported_pages, snapshot.pages_failure);
    if (snapshot.pages_state != PieceState::read) return;

    if (!lists_page(snapshot, scsi::log_page::TAPEALERT)) {
        snapshot.tapealert_state = PieceState::unsupported;
    } else {
        // The same buffer is reused for each page. Each page is parsed before the next read
        // overwrites the buffer.
        snapshot.tapealert_state =
            read_log_page(scsi, scsi::log_page::TAPEALERT, buffer, moved, snapshot.tapealert_failure);
        if (snapshot.tapealert_state == PieceState::read)
            snapshot.tapealert_state =
                parse_tapealert_page(buffer, moved, snapshot.tapealert_flags, snapshot.tapealert_failure);
    }
    // The pointer-to-member in each section picks which CounterPage field of the snapshot receives
    // that page's counters.
    for (const CounterSection& section : counter_sections())
        read_counters(scsi, snapshot, section.page, buffer, snapshot.*section.counters);
}

// The Data Compression mode page: whether the drive can compress and
// whether it does now. A drive without the page answers ILLEGAL REQUEST or
// leaves it out of the list.
void read_compression_page(scsi::Session& scsi, HealthSnapshot& snapshot) {
    port::ModeParameters list;
    const scsi::CommandOutcome answer = scsi.mode_sense(COMPRESSION_PAGE, 0xFF, list);
    // A failed MODE SENSE is classed exactly like a failed log page. ILLEGAL REQUEST becomes
    // unsupported, and anything else becomes failed with its reason.
    if (answer.failed()) {
        snapshot.compression_state = failed_state(scsi);
        if (snapshot.compression_state == PieceState::failed)
            snapshot.compression_failure = "MODE SENSE: " + failure_text(scsi);
        return;
    }
    std::size_t length = 0;
    const std::uint8_t* page = list.page(COMPRESSION_PAGE, length);
    if (page == nullptr) {
        snapshot.compression_state = PieceState::unsupported;
        return;
    }
    // Byte 2 holds both compression bits, so the page must have at least three bytes. A 2-byte
    // page is reported as "page 0Fh of 2 bytes".
    if (length < 3) {
        snapshot.compression_state = PieceState::malformed;
        snapshot.compression_failure = format_text("page 0Fh of %u bytes", static_cast<unsigned>(length));
        return;
    }
    snapshot.compression_state = PieceState::read;
    snapshot.compression_capable = (page[2] & COMPRESSION_DCC) != 0;
    snapshot.compression_enabled = (page[2] & COMPRESSION_DCE) != 0;
}

// ---- Printing ---------------------------------------------------------------

class SectionPrinter {
public:
    // Every line goes to both the console and the output file through print_to_streams.
    explicit SectionPrinter(frontend::OutputChannels& channels) : channels_(channels) {}

    // The text is passed as an argument to "%s", so any percent signs in it are printed as they
    // are.
    void text(const char* text) { frontend::print_to_streams(channels_.console, channels_.output_file, "%s", text); }

    // "LABEL ...... value\r\n", the value in printf form.
    void line(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        // The formatted value is cut at 255 characters. The label is padded with dots up to column
        // 29, followed by one blank. For example, "BLOCK LIMITS" plus a blank is 13 characters, so
        // 16 dots follow and the value starts at column 30. A label of 28 or more characters gets
        // no dots and pushes the value to the right.
        char value[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(value, sizeof value, format, args);
        va_end(args);
        std::string start = label;
        start += ' ';
        while (start.size() < LABEL_WIDTH - 1) start += '.';
        start += ' ';
        frontend::print_to_streams(channels_.console, channels_.output_file, "%s%s\r\n", start.c_str(), value);
    }

    // Prints nothing for a piece in the read state, so callers print the value line themselves in
    // that case.
    void state_line(const char* label, PieceState state, const std::string& failure) {
        if (state == PieceState::unsupported) line(label, "not supported by the drive");
        if (state == PieceState::failed) line(label, "not read (%s)", failure.c_str());
        if (state == PieceState::malformed) line(label, "malformed (%s)", failure.c_str());
    }

private:
    frontend::OutputChannels& channels_;
};

void print_counters(SectionPrinter& out, const char* page_label, std::uint8_t page, const CounterPage& now,
                    const CounterPage* before) {
    if (now.state != PieceState::read) {
        out.state_line(page_label, now.state, now.failure);
        return;
    }
    // Slots are counted in the table order of log_parameters, the same order parameter_slot used
    // while parsing. This keeps present[i] and values[i] lined up with the row being printed.
    unsigned slot = 0;
    for (const LogParameter& parameter : log_parameters(page)) {
        const unsigned i = slot++;
        if (!now.present[i]) continue;
        const unsigned long long value = now.values[i];
        // Without a usable earlier value, only the current value is printed. The difference is
        // always the larger value minus the smaller, with an explicit sign, so the unsigned
        // subtraction never wraps. For example, 120 after 100 prints "120 (before 100, difference
        // +20)".
        if (before == nullptr || before->state != PieceState::read || !before->present[i]) {
            out.line(parameter.label, "%llu", value);
            continue;
        }
        const unsigned long long was = before->values[i];
        if (value >= was)
            out.line(parameter.label, "%llu (before %llu, difference +%llu)", value, was, value - was);
        else
            out.line(parameter.label, "%llu (before %llu, difference -%llu)", value, was, was - value);
    }
}

// The share of the cartridge's native capacity that the test used.
void print_capacity_used(SectionPrinter& out, const HealthSnapshot& now, const HealthSnapshot& before) {
    // Prints nothing unless capacity_used finds both values. A native capacity of 0 shows 0.00 %
    // instead of dividing by zero. For example, 1500 MB used of 12000 MB prints 12.50 %.
    std::uint64_t used = 0;
    std::uint64_t native = 0;
    if (!capacity_used(now, before, used, native)) return;
    out.line("CARTRIDGE USED BY THE TEST", "%llu MB of %llu MB native (%.2f %%)", static_cast<unsigned long long>(used),
             static_cast<unsigned long long>(native),
             native == 0 ? 0.0 : 100.0 * static_cast<double>(used) / static_cast<double>(native));
}

}  // namespace

namespace {

namespace counter = scsi::error_counter;
// Short aliases for the page codes, used by the two tables below.
constexpr std::uint8_t WRITE_PAGE = scsi::log_page::WRITE_ERROR_COUNTERS;
constexpr std::uint8_t READ_PAGE = scsi::log_page::READ_ERROR_COUNTERS;
constexpr std::uint8_t SEQUENTIAL_PAGE = scsi::log_page::SEQUENTIAL_ACCESS_DEVICE;
constexpr std::uint8_t DEVICE_PAGE = scsi::log_page::DEVICE_STATISTICS;
constexpr std::uint8_t VOLUME_PAGE = scsi::log_page::VOLUME_STATISTICS;
constexpr std::uint8_t COMPRESSION_LOG_PAGE = scsi::log_page::DATA_COMPRESSION;
namespace device = scsi::device_statistic;
namespace volume = scsi::volume_statistic;
namespace compressed = scsi::compression_statistic;

// Each page's rows together, in the order they are printed.
constexpr LogParameter LOG_PARAMETERS[] = {
    {WRITE_PAGE, counter::CORRECTED_WITHOUT_DELAY, "WRITE CORRECTED NO DELAY", "corrected_no_delay"},
    {WRITE_PAGE, counter::CORRECTED_WITH_DELAYS, "WRITE CORRECTED WITH DELAY", "corrected_with_delay"},
    {WRITE_PAGE, counter::TOTAL_REWRITES_OR_REREADS, "WRITE TOTAL REWRITES", "rewritten_or_reread"},
    {WRITE_PAGE, counter::TOTAL_CORRECTED, "WRITE TOTAL CORRECTED", "total_corrected"},
    {WRITE_PAGE, counter::CORRECTION_ALGORITHM_RUNS, "WRITE CORRECTION RUNS", "correction_runs"},
    {WRITE_PAGE, counter::TOTAL_BYTES_PROCESSED, "WRITE BYTES PROCESSED", "bytes_processed"},
    {WRITE_PAGE, counter::TOTAL_UNCORRECTED, "WRITE UNCORRECTED", "uncorrected"},
    {READ_PAGE, counter::CORRECTED_WITHOUT_DELAY, "READ CORRECTED NO DELAY", "corrected_no_delay"},
    {READ_PAGE, counter::CORRECTED_WITH_DELAYS, "READ CORRECTED WITH DELAY", "corrected_with_delay"},
    {READ_PAGE, counter::TOTAL_REWRITES_OR_REREADS, "READ TOTAL REREADS", "rewritten_or_reread"},
    {READ_PAGE, counter::TOTAL_CORRECTED, "READ TOTAL CORRECTED", "total_corrected"},
    {READ_PAGE, counter::CORRECTION_ALGORITHM_RUNS, "READ CORRECTION RUNS", "correction_runs"},
    {READ_PAGE, counter::TOTAL_BYTES_PROCESSED, "READ BYTES PROCESSED", "bytes_processed"},
    {READ_PAGE, counter::TOTAL_UNCORRECTED, "READ UNCORRECTED", "uncorrected"},
    {SEQUENTIAL_PAGE, SEQUENTIAL_FROM_HOST, "DATA BYTES FROM HOST", "bytes_from_host"},
    {SEQUENTIAL_PAGE, SEQUENTIAL_TO_MEDIUM, "DATA BYTES TO MEDIUM", "bytes_to_medium"},
    {SEQUENTIAL_PAGE, SEQUENTIAL_FROM_MEDIUM, "DATA BYTES FROM MEDIUM", "bytes_from_medium"},
    {SEQUENTIAL_PAGE, SEQUENTIAL_TO_HOST, "DATA BYTES TO HOST", "bytes_to_host"},
    {DEVICE_PAGE, device::VOLUME_LOADS, "LIFETIME VOLUME LOADS", "volume_loads"},
    {DEVICE_PAGE, device::CLEANING_OPERATIONS, "LIFETIME CLEANINGS", "cleaning_operations"},
    {DEVICE_PAGE, device::POWER_ON_HOURS, "LIFETIME POWER-ON HOURS", "power_on_hours"},
    {DEVICE_PAGE, device::MEDIUM_MOTION_HOURS, "LIFETIME TAPE MOTION HOURS", "medium_motion_hours"},
    {DEVICE_PAGE, device::METRES_OF_TAPE_PROCESSED, "LIFETIME METRES OF TAPE", "metres_of_tape"},
    {DEVICE_PAGE, device::POWER_CYCLES, "LIFETIME POWER CYCLES", "power_cycles"},
    {DEVICE_PAGE, device::HARD_WRITE_ERRORS, "LIFETIME HARD WRITE ERRORS", "hard_write_errors"},
    {DEVICE_PAGE, device::HARD_READ_ERRORS, "LIFETIME HARD READ ERRORS", "hard_read_errors"},
    {VOLUME_PAGE, volume::THREAD_COUNT, "VOLUME MOUNTS", "mounts"},
    {VOLUME_PAGE, volume::DATA_SETS_WRITTEN, "VOLUME DATA SETS WRITTEN", "data_sets_written"},
    {VOLUME_PAGE, volume::WRITE_RETRIES, "VOLUME WRITE RETRIES", "write_retries"},
    {VOLUME_PAGE, volume::UNRECOVERED_WRITE_ERRORS, "VOLUME UNRECOVERED WRITES", "unrecovered_write_errors"},
    {VOLUME_PAGE, volume::DATA_SETS_READ, "VOLUME DATA SETS READ", "data_sets_read"},
    {VOLUME_PAGE, volume::READ_RETRIES, "VOLUME READ RETRIES", "read_retries"},
    {VOLUME_PAGE, volume::UNRECOVERED_READ_ERRORS, "VOLUME UNRECOVERED READS", "unrecovered_read_errors"},
    {VOLUME_PAGE, volume::NATIVE_CAPACITY_MB, "VOLUME NATIVE CAPACITY MB", "native_capacity_mb"},
    {VOLUME_PAGE, volume::USED_NATIVE_CAPACITY_MB, "VOLUME USED CAPACITY MB", "used_native_capacity_mb"},
    {VOLUME_PAGE, volume::BEGINNING_OF_MEDIUM_PASSES, "BEGINNING OF MEDIUM PASSES", "beginning_of_medium_passes"},
    {VOLUME_PAGE, volume::MIDDLE_OF_MEDIUM_PASSES, "MIDDLE OF MEDIUM PASSES", "middle_of_medium_passes"},
    {COMPRESSION_LOG_PAGE, compressed::READ_RATIO, "READ COMPRESSION PERCENT", "read_ratio_percent"},
    {COMPRESSION_LOG_PAGE, compressed::WRITE_RATIO, "WRITE COMPRESSION PERCENT", "write_ratio_percent"},
    {COMPRESSION_LOG_PAGE, compressed::MB_TO_HOST, "MB TO HOST", "mb_to_host"},
    {COMPRESSION_LOG_PAGE, compressed::BYTES_TO_HOST, "BYTES TO HOST BEYOND MB", "bytes_to_host"},
    {COMPRESSION_LOG_PAGE, compressed::MB_FROM_MEDIUM, "MB FROM MEDIUM", "mb_from_medium"},
    {COMPRESSION_LOG_PAGE, compressed::BYTES_FROM_MEDIUM, "BYTES FROM MEDIUM BEYOND MB", "bytes_from_medium"},
    {COMPRESSION_LOG_PAGE, compressed::MB_FROM_HOST, "MB FROM HOST", "mb_from_host"},
    {COMPRESSION_LOG_PAGE, compressed::BYTES_FROM_HOST, "BYTES FROM HOST BEYOND MB", "bytes_from_host"},
    {COMPRESSION_LOG_PAGE, compressed::MB_TO_MEDIUM, "MB TO MEDIUM", "mb_to_medium"},
    {COMPRESSION_LOG_PAGE, compressed::BYTES_TO_MEDIUM, "BYTES TO MEDIUM BEYOND MB", "bytes_to_medium"},
};

// Sections are read and printed in this order. Each entry ties a page code to its heading and to
// the HealthSnapshot field that holds its counters.
constexpr CounterSection COUNTER_SECTIONS[] = {
    {WRITE_PAGE, "WRITE ERROR COUNTERS", "write_errors", &HealthSnapshot::write_errors},
    {READ_PAGE, "READ ERROR COUNTERS", "read_errors", &HealthSnapshot::read_errors},
    {SEQUENTIAL_PAGE, "SEQUENTIAL ACCESS COUNTERS", "sequential", &HealthSnapshot::sequential},
    {DEVICE_PAGE, "DEVICE STATISTICS", "device_statistics", &HealthSnapshot::device_statistics},
    {VOLUME_PAGE, "VOLUME STATISTICS", "volume_statistics", &HealthSnapshot::volume_statistics},
    {COMPRESSION_LOG_PAGE, "DATA COMPRESSION COUNTERS", "data_compression", &HealthSnapshot::data_compression},
};

}  // namespace

// Returns the whole fixed table as a span, with no copy made.
std::span<const CounterSection> counter_sections() { return COUNTER_SECTIONS; }

// A linear search of the list read from the drive. An empty list reports every page as absent.
bool lists_page(const HealthSnapshot& snapshot, std::uint8_t page) {
    for (std::uint8_t listed : snapshot.supported_pages)
        if (listed == page) return true;
    return false;
}

// Returns one span that starts at the page's first row and spans as many rows as match. This is
// only correct while each page's rows stay contiguous in LOG_PARAMETERS. A page with no rows gives
// an empty span.
std::span<const LogParameter> log_parameters(std::uint8_t page) {
    const LogParameter* first = nullptr;
    std::size_t count = 0;
    for (const LogParameter& parameter : LOG_PARAMETERS) {
        if (parameter.page != page) continue;
        if (first == nullptr) first = &parameter;
        ++count;
    }
    return first == nullptr ? std::span<const LogParameter>() : std::span<const LogParameter>(first, count);
}

// The position of the code among its page's rows, used as the index into CounterPage present and
// values. For example, TOTAL_CORRECTED on the read page is slot 3. An unlisted code gives -1.
int parameter_slot(std::uint8_t page, unsigned code) {
    int slot = 0;
    for (const LogParameter& parameter : log_parameters(page)) {
        if (parameter.code == code) return slot;
        ++slot;
    }
    return -1;
}

bool counter_difference(const CounterPage& now, const CounterPage& before, unsigned slot, std::uint64_t& difference) {
    // Returns false when either page was not read, or the slot is past the CounterPage arrays.
    if (now.state != PieceState::read || before.state != PieceState::read || slot >= CounterPage::PARAMETERS)
        return false;
    // A missing value, or a counter that went down between the two reads, also gives false. This
    // means a difference is never wrapped.
    if (!now.present[slot] || !before.present[slot] || now.values[slot] < before.values[slot]) return false;
    difference = now.values[slot] - before.values[slot];
    return true;
}

void parse_identity(const std::uint8_t* data, std::uint32_t moved, HealthSnapshot& snapshot) {
    const scsi::DriveIdentity identity(data, moved);
    snapshot.vendor = identity.vendor().trimmed();
    snapshot.product = identity.product().trimmed();
    snapshot.revision = identity.revision().trimmed();
}

// The outputs are cleared first, so a page that is rejected leaves an empty serial and failure
// text only where one is set below.
PieceState parse_serial_page(const std::uint8_t* data, std::uint32_t moved, std::string& serial, std::string& failure) {
    serial.clear();
    failure.clear();
    const scsi::SerialNumberPage page(data, moved);
    switch (page.state()) {
    case scsi::SerialNumberPage::State::not_read:
    case scsi::SerialNumberPage::State::short_header:
        failure = format_text("%u of the 4 page header bytes arrived", static_cast<unsigned>(moved));
        return PieceState::malformed;
    // A page with a different code means the drive answered with something else, and this is taken
    // as unsupported.
    case scsi::SerialNumberPage::State::other_page: return PieceState::unsupported;
    case scsi::SerialNumberPage::State::short_page:
        // A page that filled the allocation was cut by it: the serial as far
        // as it came.
        if (moved < VPD_ALLOCATION) {
            // Here the drive sent fewer bytes than its page length claims, and the allocation did
            // not cut it. The count after the 4-byte header is reported as the reason.
            failure = format_text("page length %u, but %u bytes followed the header",
                                  static_cast<unsigned>(page.page_length()), static_cast<unsigned>(moved - 4));
            return PieceState::malformed;
        }
        break;
    case scsi::SerialNumberPage::State::whole: break;
    }
    serial = page.serial().trimmed();
    return PieceState::read;
}

PieceState parse_block_limits(const std::uint8_t* data, std::uint32_t moved, std::uint32_t& largest,
                              std::uint16_t& smallest, std::string& failure) {
    largest = 0;
    smallest = 0;
    failure.clear();
    // The 6-byte reply holds the largest block length in bytes 1 to 3 and the smallest in bytes 4
    // and 5.
    if (moved < scsi::cdb::READ_BLOCK_LIMITS_SIZE) {
        failure = format_text("%u of the 6 bytes arrived", static_cast<unsigned>(moved));
        return PieceState::malformed;
    }
    const std::uint32_t most = scsi::big_endian_field(data, 1, 3);
    const auto least = static_cast<std::uint16_t>(scsi::big_endian_field(data, 4, 2));
    // A largest block of 0 says there is no limit.
    if (most != 0 && least > most) {
        failure = format_text("smallest block 0x%X above the largest 0x%lX", static_cast<unsigned>(least),
                              static_cast<unsigned long>(most));
        return PieceState::malformed;
    }
    largest = most;
    smallest = least;
    return PieceState::read;
}

PieceState parse_supported_pages(const std::uint8_t* data, std::uint32_t moved, std::vector<std::uint8_t>& pages,
                                 std::string& failure) {
    pages.clear();
    failure.clear();
    const scsi::LogPageView view(scsi::log_page::SUPPORTED_PAGES, data, moved, LOG_PAGE_ALLOCATION);
    const PieceState state = open_page(view, failure);
    if (state != PieceState::read) return state;
    // Each byte after the header is one page code. It is masked to its low six bits, which is the
    // width of the page code field.
    for (std::uint32_t i = scsi::LogPageView::HEADER_SIZE; i < view.end(); ++i) pages.push_back(data[i] & 0x3F);
    return PieceState::read;
}

PieceState parse_tapealert_page(const std::uint8_t* data, std::uint32_t moved, std::uint64_t& flags,
                                std::string& failure) {
    flags = 0;
    failure.clear();
    const scsi::LogPageView view(scsi::log_page::TAPEALERT, data, moved, LOG_PAGE_ALLOCATION);
    const PieceState state = open_page(view, failure);
    if (state != PieceState::read) return state;
    std::uint64_t seen = 0;
    std::uint64_t set = 0;
    const bool whole = view.for_each(failure, [&](const scsi::LogParameterView& parameter) {
        const unsigned code = parameter.code;
        const std::uint8_t* const value = parameter.value;
        const std::uint32_t length = parameter.length;
        // Parameter codes 1 through TAPEALERT_FLAG_COUNT map to bits code-1, so code 3 sets bit 2,
        // value 4. Other codes are skipped. Returning false ends in a malformed page.
        if (code < 1 || code > TAPEALERT_FLAG_COUNT) return true;
        const std::uint64_t bit = std::uint64_t{1} << (code - 1);
        if ((seen & bit) != 0) {
            failure = format_text("parameter %04Xh twice", code);
            return false;
        }
        if (length < 1) {
            failure = format_text("parameter %04Xh without a value", code);
            return false;
        }
        seen |= bit;
        // A flag counts as set when bit 0 of its first value byte is 1.
        if ((value[0] & 0x01) != 0) set |= bit;
        return true;
    });
    if (!whole) return PieceState::malformed;
    // Flags are stored only after the whole page parses. A malformed page leaves them at 0.
    flags = set;
    return PieceState::read;
}

PieceState parse_counter_page(std::uint8_t page, const std::uint8_t* data, std::uint32_t moved, CounterPage& counters) {
    // The counters are reset before parsing, so no values from an earlier page survive.
    counters = CounterPage{};
    const scsi::LogPageView view(page, data, moved, LOG_PAGE_ALLOCATION);
    counters.state = open_page(view, counters.failure);
    if (counters.state != PieceState::read) return counters.state;
    const bool whole = view.for_each(counters.failure, [&counters, page](const scsi::LogParameterView& parameter) {
        const unsigned code = parameter.code;
        const int slot = parameter_slot(page, code);
        // Parameters this program does not tabulate are skipped rather than rejected. A repeated
        // or empty tabulated parameter makes the whole page malformed.
        if (slot < 0) return true;
        if (counters.present[slot]) {
            counters.failure = format_text("parameter %04Xh twice", code);
            return false;
        }
        if (parameter.length < 1) {
            counters.failure = format_text("parameter %04Xh without a value", code);
            return false;
        }
        counters.present[slot] = true;
        counters.values[slot] = counter_value(parameter.value, parameter.length);
        return true;
    });
    if (!whole) {
        // The text is copied before the reset clears it. Values gathered before the fault are
        // discarded so that no partial page is used in differences.
        const std::string failure = counters.failure;
        counters = CounterPage{};
        counters.state = PieceState::malformed;
        counters.failure = failure;
    }
    return counters.state;
}

PieceState read_counter_page(scsi::Session& scsi, std::uint8_t page, std::uint8_t* buffer, CounterPage& counters) {
    std::uint32_t moved = 0;
    std::string failure;
    const PieceState state = read_log_page(scsi, page, buffer, moved, failure);
    if (state == PieceState::read) return parse_counter_page(page, buffer, moved, counters);
    // A page that could not be read gets empty counters carrying only the state and reason from
    // read_log_page.
    counters = CounterPage{};
    counters.state = state;
    counters.failure = failure;
    return state;
}

void read_health(Drive& drive, HealthSnapshot& snapshot) {
    scsi::Session& scsi = drive.scsi;
    // The snapshot is reset at the start. If the drive never answers, it stays with answered
    // false, and print_health then prints a single line.
    snapshot = HealthSnapshot{};
    std::uint8_t inquiry[scsi::INQUIRY_DATA_SIZE];
    const scsi::CommandOutcome identity = scsi.inquiry(inquiry, 0xFF);
    // No answer at all (the device has gone, the call fails, a break came):
    // nothing to read.
    if (identity.srb_status != scsi::SRB_OK || identity.interrupted) return;
    snapshot.answered = true;
    // answered is set even when INQUIRY ended in CHECK CONDITION. The identity strings are filled
    // only from a successful reply, limited to the buffer size.
    if (!identity.failed()) parse_identity(inquiry, identity.moved_within(sizeof inquiry), snapshot);

    std::uint8_t vpd[VPD_ALLOCATION];
    const scsi::CommandOutcome serial = scsi.inquiry_vpd(scsi::vpd::UNIT_SERIAL_NUMBER, vpd, VPD_ALLOCATION);
    // Each later piece is read whatever became of the previous ones. One failure only marks its
    // own state.
    if (serial.failed())
        snapshot.serial_state = failed_state(scsi);
    else
        snapshot.serial_state =
            parse_serial_page(vpd, serial.moved_within(sizeof vpd), snapshot.serial, snapshot.serial_failure);

    std::uint8_t limits[scsi::cdb::READ_BLOCK_LIMITS_SIZE];
    const scsi::CommandOutcome block_limits = scsi.read_block_limits(limits);
    if (block_limits.failed())
        snapshot.limits_state = failed_state(scsi);
    else
        snapshot.limits_state =
            parse_block_limits(limits, block_limits.moved_within(sizeof limits), snapshot.max_block_length,
                               snapshot.min_block_length, snapshot.limits_failure);

    read_compression_page(scsi, snapshot);

    // The log page buffer is allocated on the heap with LOG_PAGE_ALLOCATION bytes and shared by
    // every log page read.
    std::vector<std::uint8_t> buffer(LOG_PAGE_ALLOCATION);
    read_log_pages(scsi, snapshot, buffer.data());
}

// Divides the bytes received from the host during the test by the bytes written to the medium. For
// example, 2,000,000 over 800,000 gives 2.5. If nothing was written, it returns false instead of
// dividing by zero.
bool compression_ratio(const HealthSnapshot& after, const HealthSnapshot& before, double& ratio) {
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    if (!counter_difference(after.sequential, before.sequential, SEQUENTIAL_FROM_HOST, received) ||
        !counter_difference(after.sequential, before.sequential, SEQUENTIAL_TO_MEDIUM, written) || written == 0)
        return false;
    ratio = static_cast<double>(received) / static_cast<double>(written);
    return true;
}

bool capacity_used(const HealthSnapshot& after, const HealthSnapshot& before, std::uint64_t& used_mb,
                   std::uint64_t& native_mb) {
    const std::uint8_t page = scsi::log_page::VOLUME_STATISTICS;
    // Both codes are rows of the volume statistics page in the table, so neither slot is -1.
    const int used = parameter_slot(page, scsi::volume_statistic::USED_NATIVE_CAPACITY_MB);
    const int native = parameter_slot(page, scsi::volume_statistic::NATIVE_CAPACITY_MB);
    const CounterPage& counters = after.volume_statistics;
    // The used figure is the growth during the test. The native capacity is taken from the later
    // snapshot alone.
    if (!counter_difference(counters, before.volume_statistics, static_cast<unsigned>(used), used_mb) ||
        !counters.present[native])
        return false;
    native_mb = counters.values[native];
    return true;
}

// True when any set flag has critical severity. Flags of 0 give false.
bool has_critical_flag(std::uint64_t flags) {
    bool critical = false;
    for_each_flag(flags, [&critical](unsigned number) {
        critical = critical || tapealert_flag(number).severity == AlertSeverity::critical;
    });
    return critical;
}

void print_health(frontend::OutputChannels& channels, const HealthSnapshot& now, const HealthSnapshot* before) {
    SectionPrinter out(channels);
    // A null before means the snapshot taken ahead of the test. Otherwise the heading says after,
    // and counters are shown with their differences.
    out.text(before == nullptr ? "\r\nDRIVE HEALTH BEFORE THE TEST\r\n" : "\r\nDRIVE HEALTH AFTER THE TEST\r\n");
    // Every early return flushes the report files, just as the normal end does.
    if (!now.answered) {
        out.line("DRIVE HEALTH", "not read (the drive does not answer)");
        channels.flush_report_files();
        return;
    }
    out.line("DRIVE VENDOR ID", "%s", scsi::printable(now.vendor).c_str());
    out.line("DRIVE PRODUCT ID", "%s", scsi::printable(now.product).c_str());
    out.line("DRIVE FIRMWARE REVISION", "%s", scsi::printable(now.revision).c_str());
    // Only a malformed serial shows its reason. Unsupported and failed reads both print "not
    // reported by the drive".
    if (now.serial_state == PieceState::read)
        out.line("DRIVE SERIAL NUMBER", "%s", now.serial.empty() ? "(empty)" : scsi::printable(now.serial).c_str());
    else if (now.serial_state == PieceState::malformed)
        out.state_line("DRIVE SERIAL NUMBER", now.serial_state, now.serial_failure);
    else
        out.line("DRIVE SERIAL NUMBER", "not reported by the drive");
    if (now.limits_state == PieceState::read)
        out.line("BLOCK LIMITS", "0x%X - 0x%lX bytes", static_cast<unsigned>(now.min_block_length),
                 static_cast<unsigned long>(now.max_block_length));
    else if (now.limits_state == PieceState::malformed)
        out.state_line("BLOCK LIMITS", now.limits_state, now.limits_failure);
    else
        out.line("BLOCK LIMITS", "not reported by the drive");
    if (now.compression_state == PieceState::read)
        out.line("DATA COMPRESSION", "%s",
                 !now.compression_capable  ? "not capable"
                 : now.compression_enabled ? "capable, enabled"
                                           : "capable, disabled");
    else if (now.compression_state == PieceState::unsupported)
        out.line("DATA COMPRESSION", "not reported by the drive");
    else
        out.state_line("DATA COMPRESSION", now.compression_state, now.compression_failure);

    // Without the supported list, neither TapeAlert nor any counter page was read, so nothing more
    // is printed.
    if (now.pages_state != PieceState::read) {
        out.state_line("LOG PAGES", now.pages_state, now.pages_failure);
        channels.flush_report_files();
        return;
    }
    std::string pages;
    // The page codes are joined with single blanks, for example "00h 02h 0Ch".
    for (std::uint8_t page : now.supported_pages) pages += (pages.empty() ? "" : " ") + hex_byte(page);
    out.line("LOG PAGES", "%s", pages.empty() ? "none" : pages.c_str());

    if (now.tapealert_state == PieceState::read) {
        if (now.tapealert_flags == 0) out.line("TAPEALERT FLAGS", "none set");
        // One line is printed per set flag. A flag with no name in the table is printed as
        // "reserved".
        for_each_flag(now.tapealert_flags, [&out](unsigned number) {
            const TapeAlertFlag flag = tapealert_flag(number);
            char label[32];
            std::snprintf(label, sizeof label, "TAPEALERT FLAG %u", number);
            out.line(label, "%s (%s)", flag.name != nullptr ? flag.name : "reserved", severity_name(flag.severity));
        });
    } else {
        out.state_line("TAPEALERT FLAGS", now.tapealert_state, now.tapealert_failure);
    }

    for (const CounterSection& section : counter_sections())
        print_counters(out, section.label, section.page, now.*section.counters,
                       before ? &(before->*section.counters) : nullptr);
    // The capacity and ratio lines compare two snapshots, so they appear only in the after report.
    if (before != nullptr) print_capacity_used(out, now, *before);
    if (before != nullptr) {
        double ratio = 0.0;
        std::uint64_t received = 0;
        std::uint64_t written = 0;
        // When the ratio fails but both differences are known, the only cause left is that nothing
        // was written. If either difference is unknown, no ratio line is printed.
        if (compression_ratio(now, *before, ratio))
            out.line("COMPRESSION RATIO", "%.1f to 1", ratio);
        else if (counter_difference(now.sequential, before->sequential, SEQUENTIAL_FROM_HOST, received) &&
                 counter_difference(now.sequential, before->sequential, SEQUENTIAL_TO_MEDIUM, written))
            out.line("COMPRESSION RATIO", "nothing written to the medium");  // both known: none to the medium
    }
    channels.flush_report_files();
}

}  // namespace zv::tape
