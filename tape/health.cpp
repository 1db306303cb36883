// The health section: what the drive says about itself in the standard
// pages that every SSC drive reports in the same layout.
#include "tape/health.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "scsi/cdb.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/tapealert.h"

namespace zv::tape {

namespace {

constexpr std::uint8_t PAGE_CONTROL_CUMULATIVE = 1;
constexpr std::uint16_t LOG_BUFFER_SIZE = 1024;
constexpr std::uint32_t LOG_HEADER_SIZE = 4;
// The label column of the report header: label, blank, dots, blank.
constexpr std::size_t LABEL_WIDTH = 30;

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
    return text;
}

// Why the last command brought nothing back, for the one line that says so.
std::string failure_text(const scsi::Session& scsi) {
    char text[96];
    const scsi::CommandOutcome& outcome = scsi.outcome;
    const scsi::SenseFields& sense = scsi.sense();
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

PieceState failed_state(const scsi::Session& scsi) {
    return not_supported(scsi) ? PieceState::unsupported : PieceState::failed;
}

// Trailing blanks and zero bytes off an ASCII field.
std::string ascii_field(const std::uint8_t* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && data[i] != 0; ++i) text += static_cast<char>(data[i]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ') ++first;
    return text.substr(first);
}

// The bytes of a log page that are really there: its header's length,
// bounded by what the buffer holds. 0 when the page is not the one asked for.
std::uint32_t page_extent(const std::uint8_t* buffer, std::uint8_t page) {
    if ((buffer[0] & 0x3F) != page) return 0;
    const std::uint32_t length = LOG_HEADER_SIZE + scsi::big_endian_field(buffer, 2, 2);
    return length < LOG_BUFFER_SIZE ? length : LOG_BUFFER_SIZE;
}

// Calls visit(code, value, length) for every parameter of the page.
template <typename Visit>
void for_each_parameter(const std::uint8_t* buffer, std::uint32_t extent, Visit visit) {
    std::uint32_t place = LOG_HEADER_SIZE;
    while (place + 4 <= extent) {
        const std::uint16_t code = static_cast<std::uint16_t>(scsi::big_endian_field(buffer, place, 2));
        const std::uint32_t length = buffer[place + 3];
        if (place + 4 + length > extent) break;
        visit(code, buffer + place + 4, length);
        place += 4 + length;
    }
}

// A counter of any width; wider than 64 bits keeps the low 64.
std::uint64_t counter_value(const std::uint8_t* value, std::uint32_t length) {
    std::uint64_t result = 0;
    for (std::uint32_t i = 0; i < length; ++i) result = (result << 8) | value[i];
    return result;
}

bool supported(const HealthSnapshot& snapshot, std::uint8_t page) {
    for (std::uint8_t listed : snapshot.supported_pages)
        if (listed == page) return true;
    return false;
}

// Reads one log page into buffer; the state of the piece, with its failure.
PieceState read_log_page(scsi::Session& scsi, std::uint8_t page, std::uint8_t* buffer, std::string& failure) {
    scsi.log_sense_page(page, PAGE_CONTROL_CUMULATIVE, buffer, LOG_BUFFER_SIZE);
    if (scsi.command_failed()) {
        const PieceState state = failed_state(scsi);
        if (state == PieceState::failed) failure = "LOG SENSE: " + failure_text(scsi);
        return state;
    }
    if (page_extent(buffer, page) == 0) {
        failure = "LOG SENSE returned page " + hex_byte(buffer[0] & 0x3F);
        return PieceState::failed;
    }
    return PieceState::read;
}

void read_counters(scsi::Session& scsi, const HealthSnapshot& snapshot, std::uint8_t page, std::uint8_t* buffer,
                   CounterPage& counters) {
    if (!supported(snapshot, page)) {
        counters.state = PieceState::unsupported;
        return;
    }
    counters.state = read_log_page(scsi, page, buffer, counters.failure);
    if (counters.state != PieceState::read) return;
    for_each_parameter(buffer, page_extent(buffer, page),
                       [&counters](std::uint16_t code, const std::uint8_t* value, std::uint32_t length) {
                           if (code >= CounterPage::PARAMETERS) return;
                           counters.present[code] = true;
                           counters.values[code] = counter_value(value, length);
                       });
}

void read_log_pages(scsi::Session& scsi, HealthSnapshot& snapshot, std::uint8_t* buffer) {
    snapshot.pages_state = read_log_page(scsi, scsi::log_page::SUPPORTED_PAGES, buffer, snapshot.pages_failure);
    if (snapshot.pages_state != PieceState::read) return;
    const std::uint32_t extent = page_extent(buffer, scsi::log_page::SUPPORTED_PAGES);
    for (std::uint32_t i = LOG_HEADER_SIZE; i < extent; ++i) snapshot.supported_pages.push_back(buffer[i] & 0x3F);

    if (!supported(snapshot, scsi::log_page::TAPEALERT)) {
        snapshot.tapealert_state = PieceState::unsupported;
    } else {
        snapshot.tapealert_state = read_log_page(scsi, scsi::log_page::TAPEALERT, buffer, snapshot.tapealert_failure);
        if (snapshot.tapealert_state == PieceState::read) {
            for_each_parameter(buffer, page_extent(buffer, scsi::log_page::TAPEALERT),
                               [&snapshot](std::uint16_t code, const std::uint8_t* value, std::uint32_t length) {
                                   if (code < 1 || code > TAPEALERT_FLAG_COUNT || length < 1) return;
                                   if ((value[0] & 0x01) != 0)
                                       snapshot.tapealert_flags |= std::uint64_t{1} << (code - 1);
                               });
        }
    }
    read_counters(scsi, snapshot, scsi::log_page::WRITE_ERROR_COUNTERS, buffer, snapshot.write_errors);
    read_counters(scsi, snapshot, scsi::log_page::READ_ERROR_COUNTERS, buffer, snapshot.read_errors);
    read_counters(scsi, snapshot, scsi::log_page::SEQUENTIAL_ACCESS_DEVICE, buffer, snapshot.sequential);
}

// ---- Printing ---------------------------------------------------------------

class SectionPrinter {
public:
    explicit SectionPrinter(frontend::OutputChannels& channels) : channels_(channels) {}

    void text(const char* text) { frontend::print_to_streams(channels_.console, channels_.output_file, "%s", text); }

    // "LABEL ...... value\r\n", the value in printf form.
    void line(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4))) {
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

    void state_line(const char* label, PieceState state, const std::string& failure) {
        if (state == PieceState::unsupported) line(label, "not supported by the drive");
        if (state == PieceState::failed) line(label, "not read (%s)", failure.c_str());
    }

private:
    frontend::OutputChannels& channels_;
};

struct CounterLabel {
    unsigned code;
    const char* label;
};

constexpr CounterLabel WRITE_LABELS[] = {
    {0, "WRITE CORRECTED NO DELAY"}, {1, "WRITE CORRECTED WITH DELAY"}, {2, "WRITE TOTAL REWRITES"},
    {3, "WRITE TOTAL CORRECTED"},    {4, "WRITE CORRECTION RUNS"},      {5, "WRITE BYTES PROCESSED"},
    {6, "WRITE UNCORRECTED"},
};
constexpr CounterLabel READ_LABELS[] = {
    {0, "READ CORRECTED NO DELAY"}, {1, "READ CORRECTED WITH DELAY"}, {2, "READ TOTAL REREADS"},
    {3, "READ TOTAL CORRECTED"},    {4, "READ CORRECTION RUNS"},      {5, "READ BYTES PROCESSED"},
    {6, "READ UNCORRECTED"},
};
constexpr CounterLabel SEQUENTIAL_LABELS[] = {
    {0, "DATA BYTES FROM HOST"},
    {1, "DATA BYTES TO MEDIUM"},
    {2, "DATA BYTES FROM MEDIUM"},
    {3, "DATA BYTES TO HOST"},
};

template <std::size_t N>
void print_counters(SectionPrinter& out, const char* page_label, const CounterPage& now, const CounterPage* before,
                    const CounterLabel (&labels)[N]) {
    if (now.state != PieceState::read) {
        out.state_line(page_label, now.state, now.failure);
        return;
    }
    for (const CounterLabel& label : labels) {
        if (!now.present[label.code]) continue;
        const unsigned long long value = now.values[label.code];
        if (before == nullptr || before->state != PieceState::read || !before->present[label.code]) {
            out.line(label.label, "%llu", value);
            continue;
        }
        const unsigned long long was = before->values[label.code];
        if (value >= was)
            out.line(label.label, "%llu (before %llu, difference +%llu)", value, was, value - was);
        else
            out.line(label.label, "%llu (before %llu, difference -%llu)", value, was, was - value);
    }
}

}  // namespace

bool counter_difference(const CounterPage& now, const CounterPage& before, unsigned code, std::uint64_t& difference) {
    if (now.state != PieceState::read || before.state != PieceState::read) return false;
    if (!now.present[code] || !before.present[code] || now.values[code] < before.values[code]) return false;
    difference = now.values[code] - before.values[code];
    return true;
}

void read_health(Drive& drive, HealthSnapshot& snapshot) {
    scsi::Session& scsi = drive.scsi;
    snapshot = HealthSnapshot{};
    scsi.inquiry(0xFF);
    // No answer at all (the device has gone, the call fails): nothing to read.
    if (scsi.outcome.srb_status != scsi::SRB_OK) return;
    snapshot.answered = true;
    if (!scsi.command_failed()) {
        snapshot.vendor = ascii_field(scsi.inquiry_data + 8, 8);
        snapshot.product = ascii_field(scsi.inquiry_data + 16, 16);
        snapshot.revision = ascii_field(scsi.inquiry_data + 32, 4);
    }

    std::uint8_t vpd[256];
    scsi.inquiry_vpd(scsi::vpd::UNIT_SERIAL_NUMBER, vpd, 0xFF);
    if (scsi.command_failed()) {
        snapshot.serial_state = failed_state(scsi);
    } else if (vpd[1] != scsi::vpd::UNIT_SERIAL_NUMBER) {
        snapshot.serial_state = PieceState::unsupported;
    } else {
        const std::uint32_t length = scsi::big_endian_field(vpd, 2, 2);
        snapshot.serial = ascii_field(vpd + 4, length < sizeof vpd - 4 ? length : sizeof vpd - 4);
        snapshot.serial_state = PieceState::read;
    }

    std::uint8_t limits[scsi::cdb::READ_BLOCK_LIMITS_SIZE];
    scsi.read_block_limits(limits);
    if (scsi.command_failed()) {
        snapshot.limits_state = failed_state(scsi);
    } else {
        snapshot.max_block_length = scsi::big_endian_field(limits, 1, 3);
        snapshot.min_block_length = static_cast<std::uint16_t>(scsi::big_endian_field(limits, 4, 2));
        snapshot.limits_state = PieceState::read;
    }

    std::vector<std::uint8_t> buffer(LOG_BUFFER_SIZE);
    read_log_pages(scsi, snapshot, buffer.data());
}

bool compression_ratio(const HealthSnapshot& after, const HealthSnapshot& before, double& ratio) {
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    if (!counter_difference(after.sequential, before.sequential, SEQUENTIAL_FROM_HOST, received) ||
        !counter_difference(after.sequential, before.sequential, SEQUENTIAL_TO_MEDIUM, written) || written == 0)
        return false;
    ratio = static_cast<double>(received) / static_cast<double>(written);
    return true;
}

bool has_critical_flag(std::uint64_t flags) {
    for (unsigned number = 1; number <= TAPEALERT_FLAG_COUNT; ++number) {
        if ((flags & (std::uint64_t{1} << (number - 1))) == 0) continue;
        if (tapealert_flag(number).severity == AlertSeverity::critical) return true;
    }
    return false;
}

void print_health(frontend::OutputChannels& channels, const HealthSnapshot& now, const HealthSnapshot* before) {
    SectionPrinter out(channels);
    out.text(before == nullptr ? "\r\nDRIVE HEALTH BEFORE THE TEST\r\n" : "\r\nDRIVE HEALTH AFTER THE TEST\r\n");
    if (!now.answered) {
        out.line("DRIVE HEALTH", "not read (the drive does not answer)");
        channels.flush_report_files();
        return;
    }
    out.line("DRIVE VENDOR ID", "%s", now.vendor.c_str());
    out.line("DRIVE PRODUCT ID", "%s", now.product.c_str());
    out.line("DRIVE FIRMWARE REVISION", "%s", now.revision.c_str());
    if (now.serial_state == PieceState::read)
        out.line("DRIVE SERIAL NUMBER", "%s", now.serial.empty() ? "(empty)" : now.serial.c_str());
    else
        out.line("DRIVE SERIAL NUMBER", "not reported by the drive");
    if (now.limits_state == PieceState::read)
        out.line("BLOCK LIMITS", "0x%X - 0x%lX bytes", static_cast<unsigned>(now.min_block_length),
                 static_cast<unsigned long>(now.max_block_length));
    else
        out.line("BLOCK LIMITS", "not reported by the drive");

    if (now.pages_state != PieceState::read) {
        out.state_line("LOG PAGES", now.pages_state, now.pages_failure);
        channels.flush_report_files();
        return;
    }
    std::string pages;
    for (std::uint8_t page : now.supported_pages) pages += (pages.empty() ? "" : " ") + hex_byte(page);
    out.line("LOG PAGES", "%s", pages.empty() ? "none" : pages.c_str());

    if (now.tapealert_state == PieceState::read) {
        if (now.tapealert_flags == 0) out.line("TAPEALERT FLAGS", "none set");
        for (unsigned number = 1; number <= TAPEALERT_FLAG_COUNT; ++number) {
            if ((now.tapealert_flags & (std::uint64_t{1} << (number - 1))) == 0) continue;
            const TapeAlertFlag flag = tapealert_flag(number);
            char label[32];
            std::snprintf(label, sizeof label, "TAPEALERT FLAG %u", number);
            out.line(label, "%s (%s)", flag.name != nullptr ? flag.name : "reserved", severity_name(flag.severity));
        }
    } else {
        out.state_line("TAPEALERT FLAGS", now.tapealert_state, now.tapealert_failure);
    }

    print_counters(out, "WRITE ERROR COUNTERS", now.write_errors, before ? &before->write_errors : nullptr,
                   WRITE_LABELS);
    print_counters(out, "READ ERROR COUNTERS", now.read_errors, before ? &before->read_errors : nullptr, READ_LABELS);
    print_counters(out, "SEQUENTIAL ACCESS COUNTERS", now.sequential, before ? &before->sequential : nullptr,
                   SEQUENTIAL_LABELS);
    if (before != nullptr) {
        double ratio = 0.0;
        std::uint64_t received = 0;
        std::uint64_t written = 0;
        if (compression_ratio(now, *before, ratio))
            out.line("COMPRESSION RATIO", "%.1f to 1", ratio);
        else if (counter_difference(now.sequential, before->sequential, SEQUENTIAL_FROM_HOST, received) &&
                 counter_difference(now.sequential, before->sequential, SEQUENTIAL_TO_MEDIUM, written))
            out.line("COMPRESSION RATIO", "nothing written to the medium");  // both known: none to the medium
    }
    channels.flush_report_files();
}

}  // namespace zv::tape
