// The drive's account of each interval, from the differences of its
// standard log pages between two readings.
#include "tape/drive_account.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "scsi/session.h"
#include "tape/drive.h"

namespace zv::tape {

namespace {

namespace volume = scsi::volume_statistic;
namespace compressed = scsi::compression_statistic;

// choose tries these pages in this order, and pages_ keeps it, so in end_interval the
// sequential-access page (0Ch) is always handled before Data Compression (1Bh); that is why the
// default branch fills medium and host bytes only when 0Ch left them unknown. Each page appears
// once, so at most four are kept, matching MAX_PAGES.
constexpr std::uint8_t ACCOUNT_PAGES[] = {
    scsi::log_page::SEQUENTIAL_ACCESS_DEVICE,
    scsi::log_page::DEVICE_STATISTICS,
    scsi::log_page::VOLUME_STATISTICS,
    scsi::log_page::DATA_COMPRESSION,
};
// Binary MB for the printed medium amounts; MB_PER_GB turns the host's moved MB into GB for the
// metres-per-GB figures.
constexpr double BYTES_PER_MB = 1048576.0;
constexpr double MB_PER_GB = 1024.0;
// The Data Compression page counts in MB of 10^6 bytes and the bytes beyond.
constexpr std::uint64_t PAGE_MB = 1000000;

// The growth of one counter between two readings of its page.
bool grew(const CounterPage& now, const CounterPage& start, std::uint8_t page, unsigned code,
          std::uint64_t& difference) {
    // A negative slot means the code is not among the tracked parameters, so the growth is not
    // known.
    const int slot = parameter_slot(page, code);
    return slot >= 0 && counter_difference(now, start, static_cast<unsigned>(slot), difference);
}

// An amount of the Data Compression page: whole MB and the bytes beyond.
bool amount(const CounterPage& counters, unsigned mb_code, unsigned bytes_code, std::uint64_t& bytes) {
    const std::uint8_t page = scsi::log_page::DATA_COMPRESSION;
    const int mb = parameter_slot(page, mb_code);
    const int rest = parameter_slot(page, bytes_code);
    // Both the whole-MB and remaining-bytes parameters must have arrived in a page that was read;
    // otherwise the amount is not known.
    if (counters.state != PieceState::read || mb < 0 || rest < 0 || !counters.present[mb] || !counters.present[rest])
        return false;
    // For example, 3 MB and 250000 bytes give 3 * 1000000 + 250000 = 3250000 bytes.
    bytes = counters.values[mb] * PAGE_MB + counters.values[rest];
    return true;
}

bool amount_grew(const CounterPage& now, const CounterPage& start, unsigned mb_code, unsigned bytes_code,
                 std::uint64_t& difference) {
    std::uint64_t after = 0;
    std::uint64_t before = 0;
    // A total that went back, as after a counter reset, is reported as not known rather than as a
    // wrapped unsigned difference.
    if (!amount(now, mb_code, bytes_code, after) || !amount(start, mb_code, bytes_code, before) || after < before)
        return false;
    difference = after - before;
    return true;
}

// The vector is taken by value, so sorting leaves the caller's order intact. With an even count
// the two middle values are averaged: {2, 4, 6, 8} gives 5. It needs at least one value, which
// end_phase checks before calling.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

bool IntervalAccount::compression_ratio(double& ratio) const {
    // Zero medium bytes is excluded to avoid a division by zero. With 3000000 host bytes and
    // 1000000 medium bytes the ratio is 3.0, printed as "3.0 to 1".
    if (!has_medium_bytes || !has_host_bytes || medium_bytes == 0) return false;
    ratio = static_cast<double>(host_bytes) / static_cast<double>(medium_bytes);
    return true;
}

// page_count_ is reset first, so a snapshot whose page list was not read leaves the account
// inactive. One buffer, sized here, is shared by every later page read.
void DriveAccount::choose(const HealthSnapshot& before) {
    page_count_ = 0;
    if (before.pages_state != PieceState::read) return;
    for (const std::uint8_t page : ACCOUNT_PAGES)
        if (lists_page(before, page)) pages_[page_count_++] = page;
    if (page_count_ != 0) buffer_.assign(LOG_PAGE_ALLOCATION, 0);
}

// Stops at the first page that is not read. The failure names that page, e.g. "page 17h: not
// supported", or adds the page's own failure text.
bool DriveAccount::read_pages(Drive& drive, CounterPage* pages, std::string& failure) {
    for (unsigned i = 0; i < page_count_; ++i) {
        const PieceState state = read_counter_page(drive.scsi, pages_[i], buffer_.data(), pages[i]);
        if (state == PieceState::read) continue;
        char text[32];
        std::snprintf(text, sizeof text, "page %02Xh: ", static_cast<unsigned>(pages_[i]));
        failure = text + (state == PieceState::unsupported ? std::string("not supported") : pages[i].failure);
        return false;
    }
    return true;
}

// Clears the phase's interval lists. A failed starting reading is not an error: with has_start_
// false, the first good end_interval reading becomes the starting point.
int DriveAccount::begin_phase(Drive& drive, bool write_phase) {
    write_phase_ = write_phase;
    in_phase_ = true;
    metres_.clear();
    moved_mb_.clear();
    phase_known_ = true;
    std::string failure;
    has_start_ = read_pages(drive, start_, failure);
    return scsi::interrupt_requested() ? -1 : 0;
}

// A failed read clears phase_known_, because this interval adds no metres entry and the phase's
// metres per GB would otherwise leave it out.
int DriveAccount::end_interval(Drive& drive, double moved_mb, IntervalAccount& account) {
    account = IntervalAccount{};
    if (!read_pages(drive, now_, account.failure)) {
        if (scsi::interrupt_requested()) return -1;
        phase_known_ = false;
        return 0;
    }
    if (!has_start_) {
        // The first good reading of the phase: the next interval counts
        // from here.
        account.failure = "no earlier reading to count from";
        // This interval has no metres entry either, so the phase's total cannot be known.
        phase_known_ = false;
        std::copy(now_, now_ + page_count_, start_);
        has_start_ = true;
        return 0;
    }
    account.read = true;
    for (unsigned i = 0; i < page_count_; ++i) {
        const CounterPage& now = now_[i];
        const CounterPage& start = start_[i];
        switch (pages_[i]) {
        case scsi::log_page::SEQUENTIAL_ACCESS_DEVICE:
            // A write phase counts bytes to the medium and from the host; a read phase counts the
            // reverse pair.
            account.has_medium_bytes =
                grew(now, start, pages_[i], write_phase_ ? SEQUENTIAL_TO_MEDIUM : SEQUENTIAL_FROM_MEDIUM,
                     account.medium_bytes);
            account.has_host_bytes = grew(now, start, pages_[i],
                                          write_phase_ ? SEQUENTIAL_FROM_HOST : SEQUENTIAL_TO_HOST, account.host_bytes);
            break;
        case scsi::log_page::DEVICE_STATISTICS:
            account.has_metres =
                grew(now, start, pages_[i], scsi::device_statistic::METRES_OF_TAPE_PROCESSED, account.metres);
            break;
        case scsi::log_page::VOLUME_STATISTICS: {
            account.has_data_sets =
                grew(now, start, pages_[i], write_phase_ ? volume::DATA_SETS_WRITTEN : volume::DATA_SETS_READ,
                     account.data_sets);
            account.has_retries = grew(now, start, pages_[i],
                                       write_phase_ ? volume::WRITE_RETRIES : volume::READ_RETRIES, account.retries);
            std::uint64_t beginning = 0;
            std::uint64_t middle = 0;
            // Passes are known only when both counters grew. If the first one fails, the second is
            // not read, and passes holds a sum that has_passes marks as unknown.
            account.has_passes = grew(now, start, pages_[i], volume::BEGINNING_OF_MEDIUM_PASSES, beginning) &&
                                 grew(now, start, pages_[i], volume::MIDDLE_OF_MEDIUM_PASSES, middle);
            account.passes = beginning + middle;
            break;
        }
        // Given ACCOUNT_PAGES, only the Data Compression page reaches this branch.
        default:
            // The sequential-access page, where the drive has it, says the
            // same amounts in whole bytes.
            if (!account.has_medium_bytes)
                account.has_medium_bytes = write_phase_
                                               ? amount_grew(now, start, compressed::MB_TO_MEDIUM,
                                                             compressed::BYTES_TO_MEDIUM, account.medium_bytes)
                                               : amount_grew(now, start, compressed::MB_FROM_MEDIUM,
                                                             compressed::BYTES_FROM_MEDIUM, account.medium_bytes);
            if (!account.has_host_bytes)
                account.has_host_bytes = write_phase_ ? amount_grew(now, start, compressed::MB_FROM_HOST,
                                                                    compressed::BYTES_FROM_HOST, account.host_bytes)
                                                      : amount_grew(now, start, compressed::MB_TO_HOST,
                                                                    compressed::BYTES_TO_HOST, account.host_bytes);
            break;
        }
    }
    // The current reading becomes the next interval's start, even when some of its counters went
    // back.
    std::copy(now_, now_ + page_count_, start_);
    // An interval without metres makes the whole phase unknown. Its 0 is still pushed so that
    // metres_ and moved_mb_ stay index-aligned.
    if (!account.has_metres) phase_known_ = false;
    metres_.push_back(static_cast<double>(account.metres));
    moved_mb_.push_back(moved_mb);
    return 0;
}

// in_phase_ is cleared whatever the outcome, so a second end_phase with no begin_phase returns an
// unknown account.
PhaseAccount DriveAccount::end_phase() {
    PhaseAccount result;
    const bool began = in_phase_;
    in_phase_ = false;
    if (!began || !phase_known_ || metres_.empty()) return result;
    double metres = 0.0;
    double moved = 0.0;
    std::vector<double> per_gb;
    for (std::size_t i = 0; i < metres_.size(); ++i) {
        metres += metres_[i];
        moved += moved_mb_[i];
        // Intervals in which the host moved nothing still count toward the totals but stay out of
        // the per-GB list, since they would divide by zero.
        if (moved_mb_[i] > 0.0) per_gb.push_back(metres_[i] * MB_PER_GB / moved_mb_[i]);
    }
    if (moved <= 0.0) return result;
    result.known = true;
    // For example, three intervals of 10 m and 512 MB each give 30 * 1024 / 1536 = 20 m per GB.
    result.metres_per_gb = metres * MB_PER_GB / moved;
    if (per_gb.empty()) return result;
    const double middle = median(per_gb);
    if (middle <= 0.0) return result;
    // The threshold is 1.5 times the median: with a median of 20 m per GB, an interval at 31 is
    // listed and one at 30 is not. Intervals are numbered i + 1.
    for (std::size_t i = 0; i < metres_.size(); ++i)
        if (moved_mb_[i] > 0.0 && metres_[i] * MB_PER_GB / moved_mb_[i] > middle * 1.5)
            result.repositioning.push_back(static_cast<std::uint32_t>(i + 1));
    return result;
}

// 9 is the length of "  drive: ", so add puts ", " only before the second and later parts, and a
// line still 9 long means nothing was added.
void print_interval_account(frontend::OutputChannels& channels, const IntervalAccount& account, bool write_phase) {
    std::string line = "  drive: ";
    if (!account.read) {
        line += "not read (" + account.failure + ")";
    } else {
        char part[96];
        const auto add = [&line](const char* text) {
            if (line.size() > 9) line += ", ";
            line += text;
        };
        if (account.has_medium_bytes) {
            double ratio = 0.0;
            // Medium bytes are shown in binary MB, with the compression ratio appended only when
            // compression_ratio can give it.
            const double mb = static_cast<double>(account.medium_bytes) / BYTES_PER_MB;
            if (account.compression_ratio(ratio))
                std::snprintf(part, sizeof part, "%.3f MB %s the medium (%.1f to 1)", mb, write_phase ? "to" : "from",
                              ratio);
            else
                std::snprintf(part, sizeof part, "%.3f MB %s the medium", mb, write_phase ? "to" : "from");
            add(part);
        }
        const auto count = [&](bool known, std::uint64_t value, const char* what) {
            if (!known) return;
            std::snprintf(part, sizeof part, "%llu %s", static_cast<unsigned long long>(value), what);
            add(part);
        };
        count(account.has_metres, account.metres, "m of tape");
        count(account.has_data_sets, account.data_sets, "data sets");
        count(account.has_retries, account.retries, "retries");
        count(account.has_passes, account.passes, "medium passes");
        // The pages were read, but none of the counters were known.
        if (line.size() == 9) line += "no counters reported";
    }
    frontend::print_to_streams(channels.console, channels.output_file, "%s\r\n", line.c_str());
}

void print_phase_account(frontend::OutputChannels& channels, const PhaseAccount& account, bool write_phase) {
    // A phase without a known metres per GB prints no line at all.
    if (!account.known) return;
    std::string intervals;
    for (const std::uint32_t number : account.repositioning)
        intervals += (intervals.empty() ? "" : ", ") + std::to_string(number);
    frontend::print_to_streams(channels.console, channels.output_file,
                               "  drive: %.1f m of tape per GB %s; intervals above the median by more than half: "
                               "%s\r\n",
                               account.metres_per_gb, write_phase ? "written" : "read",
                               intervals.empty() ? "none" : intervals.c_str());
}

}  // namespace zv::tape
