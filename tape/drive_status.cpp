// Drive status monitoring: reads the drive's own counters around every status
// display interval and reports compression, RWR/ECC percentages, position and
// retry counters.
#include "tape/drive_status.h"

#include <cmath>
#include <cstring>

#include "frontend/output/dump.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/dsc_config.h"
#include "tape/media.h"

namespace zv::tape {

namespace {

void note_status_value(Drive& drive, StatusValue which, double value) {
    if (drive.status_value_observer != nullptr) drive.status_value_observer->note_status_value(which, value);
}

constexpr std::uint8_t LOG_PAGE_CONTROL_CUMULATIVE = 1;
constexpr std::uint32_t LOG_PAGE_HEADER_SIZE = 4;
constexpr std::uint8_t REQUEST_SENSE_ALLOCATION = 255;

// The items one phase measures over an interval: the drive's data count, its
// compressed count and the rewritten (write) or corrected (read) count.
struct PhaseItems {
    int data;
    int compression;
    int corrected;
};
constexpr PhaseItems WRITE_PHASE_ITEMS = {ITEM_TDWR, ITEM_WCMP, ITEM_DRWR};
constexpr PhaseItems READ_PHASE_ITEMS = {ITEM_TDRD, ITEM_RCMP, ITEM_DECC};

constexpr const PhaseItems& phase_items(bool write_phase) { return write_phase ? WRITE_PHASE_ITEMS : READ_PHASE_ITEMS; }

#define REPORT(...) frontend::print_to_streams(drive.channels.console, drive.channels.output_file, __VA_ARGS__)

bool command_is(const DriveStatusItem& item, const char* name) { return std::memcmp(item.command, name, 3) == 0; }

// Walks the log pages of the 40 returned bytes to the configured one.
// Returns the offset of its counter area, or -1 when the page is missing or
// lies so late that the counter would run past the data.
long find_log_counter_area(const std::uint8_t* log, const DriveStatusItem& item) {
    std::uint32_t place = 0;
    while (place + LOG_PAGE_HEADER_SIZE <= scsi::LOG_DATA_SIZE) {
        if ((log[place] & 0x3F) == item.log_page) {
            const std::uint32_t area = place + LOG_PAGE_HEADER_SIZE;
            if (area + item.field_offset + item.field_length > scsi::LOG_DATA_SIZE) return -1;
            return static_cast<long>(area);
        }
        place += scsi::big_endian_field(log, place + 2, 2) + LOG_PAGE_HEADER_SIZE;
    }
    return -1;
}

// The counter command named command_name failed: say so, then the status.
int counter_command_failed(Drive& drive, const char* command_name) {
    if (drive.scsi.interrupted()) return -1;
    REPORT(
        "ERROR: unable to get drive status information with \"%s\" command\r\n"
        "at SCSI id %X LUN %u\r\n",
        command_name, drive.target_id(), drive.target_lun());
    drive.scsi.report_command_status();
    return -1;
}

int read_counter(Drive& drive, const DriveStatusItem& item, double& value) {
    scsi::Session& scsi = drive.scsi;
    // One of them holds the answer; each is as large as its command asks.
    std::uint8_t log[scsi::LOG_DATA_SIZE];
    std::uint8_t position[scsi::READ_POSITION_DATA_SIZE];
    // The counter may lie in the structure's last byte, which the answer
    // never reaches: it reads 0.
    std::uint8_t sense[scsi::SENSE_DATA_SIZE] = {};
    const std::uint8_t* data = nullptr;
    std::uint32_t area = 0;

    if (command_is(item, "LSD")) {
        if (scsi.log_sense(item.log_page, LOG_PAGE_CONTROL_CUMULATIVE, log, sizeof log).failed())
            return counter_command_failed(drive, "Log Sense");
        const long found = find_log_counter_area(log, item);
        if (found < 0) {
            REPORT(
                "ERROR: invalid \"Log Sense\" data (cannot find requested page data)\r\n"
                "at SCSI id %X LUN %u\r\n",
                drive.target_id(), drive.target_lun());
            frontend::dump_buffer(drive.channels, nullptr, log, sizeof log, 0, sizeof log);
            return -1;
        }
        data = log;
        area = static_cast<std::uint32_t>(found);
    } else if (command_is(item, "RPD")) {
        if (scsi.read_position(position).failed()) return counter_command_failed(drive, "Read Position");
        data = position;
    } else {
        if (scsi.request_sense(sense, REQUEST_SENSE_ALLOCATION).failed())
            return counter_command_failed(drive, "Request Sense");
        data = sense;
    }

    const std::uint32_t counter = scsi::big_endian_field(data, area + item.field_offset, item.field_length);
    value = static_cast<double>(counter) * static_cast<double>(item.multiplier);
    return 0;
}

// Reads one item without flushing the report files (the public entry points
// flush once when they are done); -1 ends the caller's report at once.
// The loader refuses counters that reach past their data; the guard keeps a
// configuration built any other way from reading outside the buffers.
int read_item(Drive& drive, int item, double& value) {
    const DriveStatusItem& config = drive.status_config.items[item];
    if (!counter_in_range(config)) {
        REPORT("DSC FILE ERROR: field offset/length out of range for \"%s\" in DSC file\r\n", dsc_item_keyword(item));
        return -1;
    }
    return read_counter(drive, config, value);
}

bool enabled(const Drive& drive, int item) { return drive.status_config.items[item].enabled; }

double difference(const Drive& drive, double now, int item) { return std::fabs(now - drive.start_values[item]); }

// Start of an interval: the counters the end of the interval is measured from.
int read_start_values(Drive& drive, const PhaseItems& items) {
    for (int item : {items.data, items.compression, items.corrected}) {
        if (enabled(drive, item) && read_item(drive, item, drive.start_values[item]) != 0) return -1;
    }
    return 0;
}

// End of an interval: compression ratio and RWR (write) or ECC (read)
// percentage.
int report_interval(Drive& drive, bool write_phase, double amount) {
    const auto [data_item, compression_item, corrected_item] = phase_items(write_phase);
    double& maximum = write_phase ? drive.max_rwr_percentage : drive.max_ecc_percentage;
    double value = 0.0;
    double data = amount;
    if (enabled(drive, data_item)) {
        if (read_item(drive, data_item, value) != 0) return -1;
        data = difference(drive, value, data_item);
    }
    if (enabled(drive, compression_item)) {
        if (read_item(drive, compression_item, value) != 0) return -1;
        const double compressed = difference(drive, value, compression_item);
        // The ratio is always over the interval's own bytes, not the drive's count.
        const double ratio = compressed == 0.0 ? 0.0 : amount / compressed;
        REPORT(write_phase ? "  write data compression ratio ............... %.1f to 1\r\n"
                           : "  read data compression ratio ................ %.1f to 1\r\n",
               ratio);
        note_status_value(drive, StatusValue::compression_ratio, ratio);
    }
    if (enabled(drive, corrected_item)) {
        if (read_item(drive, corrected_item, value) != 0) return -1;
        const double corrected = difference(drive, value, corrected_item);
        // Without the drive's own data count the rewritten/corrected data
        // comes on top of what the host moved.
        if (!enabled(drive, data_item)) data += corrected;
        const double percentage = data == 0.0 ? 0.0 : corrected / data * 100.0;
        REPORT(write_phase ? "  drive RWR percentage ....................... %.1f%%\r\n"
                           : "  drive ECC percentage ....................... %.1f%%\r\n",
               percentage);
        note_status_value(drive, write_phase ? StatusValue::rwr_percentage : StatusValue::ecc_percentage, percentage);
        if (percentage > maximum) maximum = percentage;
    }
    return 0;
}

std::uint64_t whole(double value) { return static_cast<std::uint64_t>(value); }

int report_position_and_retries(Drive& drive) {
    double value = 0.0;
    if (enabled(drive, ITEM_RPOS)) {
        if (read_item(drive, ITEM_RPOS, value) != 0) return -1;
        const unsigned long position = static_cast<unsigned long>(whole(value) & 0xFFFFFFFFu);
        REPORT("  tape logical block position ................ 0x%lX\r\n", position);
        note_status_value(drive, StatusValue::tape_position, static_cast<double>(position));
    }
    if (enabled(drive, ITEM_RWRC)) {
        if (read_item(drive, ITEM_RWRC, value) != 0) return -1;
        const unsigned counter = static_cast<unsigned>(whole(value) & 0xFFu);
        REPORT("  drive read/write retry counter ............. 0x%02X\r\n", counter);
        note_status_value(drive, StatusValue::read_write_retry_counter, counter);
    }
    if (enabled(drive, ITEM_TKRC)) {
        if (read_item(drive, ITEM_TKRC, value) != 0) return -1;
        const unsigned counter = static_cast<unsigned>(whole(value) & 0xFFu);
        REPORT("  drive tracking retry counter ............... 0x%02X\r\n", counter);
        note_status_value(drive, StatusValue::tracking_retry_counter, counter);
    }
    return 0;
}

int drive_status(Drive& drive, std::uint16_t moment, std::uint16_t phase, double amount) {
    const bool write_phase = phase == 0;
    // A WRITE FILEMARKS of count 0 writes no mark but makes the drive write
    // out its buffer, so its counters cover the whole interval.
    if (moment == 1 && write_phase && (enabled(drive, ITEM_WCMP) || enabled(drive, ITEM_DRWR))) {
        drive.scsi.write_filemarks(0);
    }
    if (drive.settings.dsc_delay > 0) sleep_milliseconds(drive.settings.dsc_delay);
    // Lets the drive report a pending condition here rather than in the
    // counter commands; its answer is not looked at, only a break is.
    drive.scsi.test_unit_ready();
    if (drive.scsi.interrupted()) return -1;

    if (moment == 0) return read_start_values(drive, phase_items(write_phase));
    if (moment != 1) return 0;

    if (report_interval(drive, write_phase, amount) != 0) return -1;
    return report_position_and_retries(drive);
}

}  // namespace

int get_drive_status_value(Drive& drive, int item, double& value) {
    if (item < 0 || item >= DSC_ITEM_COUNT) return -1;
    const int result = read_item(drive, item, value);
    drive.channels.flush_report_files();
    return result;
}

int display_drive_status(Drive& drive, std::uint16_t moment, std::uint16_t phase, double amount) {
    const int result = drive_status(drive, moment, phase, amount);
    drive.channels.flush_report_files();
    return result;
}

#undef REPORT

}  // namespace zv::tape
