// The write phase and the read/compare phase: intervals of data commands with
// their time, rate and the drive's counters around them.
#include "driver/phases.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/run.h"
#include "frontend/output/dump.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/drive_status.h"
#include "tape/dsc_config.h"
#include "tape/media.h"
#include "tape/patterns.h"

namespace zv::driver {

using frontend::print_to_streams;

namespace {

constexpr double BYTES_PER_MB = 1048576.0;
constexpr std::uint64_t MB_SHIFT = 20;
constexpr std::uint64_t BELOW_MB_MASK = (1u << MB_SHIFT) - 1;

constexpr std::uint16_t MOMENT_START = 0;
constexpr std::uint16_t MOMENT_END = 1;
constexpr std::uint16_t PHASE_WRITE = 0;
constexpr std::uint16_t PHASE_READ = 1;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the bytes of the interval's good commands and shows the whole MB on
// a terminal console ("%lu MB\r") when another MB is complete; nothing else happens
// per command. At memory speed (the virtual bus) a MB takes some 30 us, so
// the count is written by hand rather than through printf, and the clock
// that paces the flushes is the coarse one: both cost a share of the run
// otherwise. The bytes are the same as the format's.
class ProgressCount {
public:
    // Only a terminal shows the count: in a log or a pipe the fragments
    // would pile up (hundreds of thousands in a cartridge-sized run).
    explicit ProgressCount(const frontend::OutputChannels& channels)
        : console_(channels.console != nullptr && isatty(fileno(channels.console)) ? channels.console : nullptr) {}

    void add(std::uint32_t bytes) {
        partial_ += bytes;
        if (partial_ > BELOW_MB_MASK) {
            mb_ += partial_ >> MB_SHIFT;
            partial_ &= BELOW_MB_MASK;
            show();
        }
    }

private:
    void show() {
        std::FILE* const console = console_;
        if (console == nullptr) return;
        static constexpr char SUFFIX[] = " MB\r";
        char text[32];
        char* const end = text + sizeof text;
        char* first = end - (sizeof SUFFIX - 1);
        std::memcpy(first, SUFFIX, sizeof SUFFIX - 1);
        std::uint64_t value = mb_;
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        fwrite_unlocked(first, 1, static_cast<std::size_t>(end - first), console);
        // A real drive moves a few hundred MB a second, so every count
        // reaches the screen at once; a faster source would otherwise spend
        // its time in console writes. The bytes are the same either way,
        // only the flushes are fewer.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (now_ms - last_flush_ms_ >= CONSOLE_FLUSH_INTERVAL_MS) {
            std::fflush(console);
            last_flush_ms_ = now_ms;
        }
    }

    static constexpr std::int64_t CONSOLE_FLUSH_INTERVAL_MS = 50;
    std::FILE* console_;
    std::uint64_t mb_ = 0;
    std::uint64_t partial_ = 0;
    std::int64_t last_flush_ms_ = INT64_MIN / 2;
};

// What the phases print around one interval; the two phases differ only in
// these texts and in the drive status phase number.
struct PhaseTexts {
    const char* interval_header;  // "%lu of %lu (%s %s)"
    const char* amount_line;      // "%.3f MB ...%s"
    const char* actual_amount;
    const char* actual_commands;
    const char* time_taken;
    const char* rate;
    std::uint16_t status_phase;
};

const PhaseTexts WRITE_TEXTS = {
    "write test interval %lu of %lu (%s %s)\r\n",
    "writing %.3f MB of test data%s\r\n",
    "  actual amount of test data written ......... %.3f MB\r\n",
    "  actual number of write commands issued ..... %lu\r\n",
    "  total time taken for write test ............ %.2f SEC\r\n",
    "  write transfer rate ........................ %u KB/SEC\r\n",
    PHASE_WRITE,
};

const PhaseTexts READ_TEXTS = {
    "read/compare test interval %lu of %lu (%s %s)\r\n",
    "reading/comparing %.3f MB of test data%s\r\n",
    "  actual amount of test data read/compared ... %.3f MB\r\n",
    "  actual number of read commands issued ...... %lu\r\n",
    "  total time taken for read/compare test ..... %.2f SEC\r\n",
    "  read/compare transfer rate ................. %u KB/SEC\r\n",
    PHASE_READ,
};

// The header lines and the drive status before the transfer loop.
int begin_interval(Run& run, const PhaseTexts& texts, std::uint32_t k) {
    const frontend::OutputChannels& channels = run.channels;
    const TransferPlan& plan = run.plan;
    run.summary.begin_interval(k);
    print_to_streams(channels.console, channels.output_file, texts.interval_header, static_cast<unsigned long>(k),
                     static_cast<unsigned long>(plan.interval_count), frontend::date_text(channels),
                     frontend::time_text(channels));
    print_to_streams(channels.console, channels.output_file, texts.amount_line, plan.interval_mb, "");
    if (run.drive->status_config.loaded &&
        tape::display_drive_status(*run.drive, MOMENT_START, texts.status_phase, 0.0) != 0) {
        return -1;
    }
    return 0;
}

// The report after the transfer loop: actual figures when it ended early,
// time, rate and the drive status.
int end_interval(Run& run, const PhaseTexts& texts, PhaseStatistics& statistics) {
    frontend::OutputChannels& channels = run.channels;
    const TransferPlan& plan = run.plan;
    if (statistics.commands != plan.commands_per_interval) {
        statistics.amount_mb =
            static_cast<double>(statistics.commands) * static_cast<double>(plan.command.length) / BYTES_PER_MB;
        print_to_streams(channels.console, channels.output_file, texts.actual_amount, statistics.amount_mb);
        print_to_streams(channels.console, channels.output_file, texts.actual_commands,
                         static_cast<unsigned long>(statistics.commands));
    }
    const double bytes = statistics.amount_mb * BYTES_PER_MB;
    statistics.rate_kb_per_sec =
        (statistics.seconds > 0 ? statistics.amount_mb * 1024.0 / statistics.seconds : 0) * 1.024;
    print_to_streams(channels.console, channels.output_file, texts.time_taken, statistics.seconds);
    // The whole rate: drives faster than 65 MB/s must not wrap around.
    print_to_streams(channels.console, channels.output_file, texts.rate,
                     static_cast<unsigned>(count_from_double(statistics.rate_kb_per_sec)));
    run.summary.record_interval(plan, statistics);
    if (run.drive_account.active()) {
        tape::IntervalAccount account;
        if (run.drive_account.end_interval(*run.drive, statistics.amount_mb, account) != 0) return -1;
        tape::print_interval_account(channels, account, texts.status_phase == PHASE_WRITE);
        run.summary.note_interval_account(account);
    }
    if (run.drive->status_config.loaded &&
        tape::display_drive_status(*run.drive, MOMENT_END, texts.status_phase, bytes) != 0) {
        return -1;
    }
    channels.flush_report_files();
    run.summary.end_interval();
    return 0;
}

// "/dump": the good data and the data read, from the 16-byte row that holds
// the first differing byte.
void dump_miscompare(const Run& run, const std::uint8_t* expected, const std::uint8_t* read_data, std::uint32_t length,
                     std::uint32_t offset) {
    const frontend::OutputChannels& channels = run.channels;
    const std::uint32_t dump_bytes = run.settings.dump_bytes;
    const std::uint32_t row = offset & ~std::uint32_t{0xF};
    print_to_streams(channels.console, channels.output_file, "expected (good) data:\r\n");
    frontend::dump_buffer(channels, nullptr, expected, length, row, dump_bytes);
    print_to_streams(channels.console, channels.output_file, "data read from the drive:\r\n");
    frontend::dump_buffer(channels, nullptr, read_data, length, row, dump_bytes);
}

// A blank check before the last record that the write phase left.
void report_lost_records(Run& run, std::uint32_t records_found) {
    frontend::OutputChannels& channels = run.channels;
    print_to_streams(channels.console, channels.output_file,
                     "ERROR: blank check after %u of %u records reading/comparing data at SCSI id %X LUN %u\r\n",
                     static_cast<unsigned>(records_found), static_cast<unsigned>(run.progress.records_written),
                     run.drive->target_id(), run.drive->target_lun());
    run.session->report_command_status();
    channels.flush_report_files();
}

void reset_statistics(const TransferPlan& plan, PhaseStatistics& statistics) {
    statistics = PhaseStatistics{};
    statistics.commands = plan.commands_per_interval;
    statistics.amount_mb = plan.interval_mb;
}

}  // namespace

void start_interval_timer(PhaseProgress& progress) { progress.interval_start_ms = now_ms(); }

double interval_timer_seconds(const PhaseProgress& progress) {
    return static_cast<double>(now_ms() - progress.interval_start_ms) / 1000.0;
}

namespace {

// The two phases share their interval structure: the filemark step before the
// first interval, then per interval its header, the transfer loop and the
// report; end of medium (or blank check) ends the phase after its interval.
using FilemarkStep = int (*)(Run& run, bool& end_reached);
using TransferStep = int (*)(Run& run, std::uint32_t blocks_per_command, PhaseStatistics& statistics);

int run_intervals(Run& run, const PhaseTexts& texts, FilemarkStep filemarks, TransferStep transfer) {
    const frontend::OutputChannels& channels = run.channels;
    const TransferPlan& plan = run.plan;
    std::uint32_t& records_before_interval = run.progress.records_before_interval;
    PhaseStatistics statistics;
    reset_statistics(plan, statistics);
    bool filemarks_pending = true;

    records_before_interval = 0;
    for (std::uint32_t k = 1; k <= plan.interval_count && k != 0; ++k) {
        if (scsi::interrupt_requested()) return -1;
        print_to_streams(channels.console, channels.output_file, "\r\n");
        if (filemarks_pending) {
            if (filemarks(run, statistics.end_reached) != 0) return -1;
            if (statistics.end_reached) {
                run.summary.note_end_at_filemarks();
                return 0;
            }
            filemarks_pending = false;
            // The drive's account counts from here: after the filemarks,
            // before the first data command.
            if (run.drive_account.active() &&
                run.drive_account.begin_phase(*run.drive, texts.status_phase == PHASE_WRITE) != 0)
                return -1;
        }
        if (begin_interval(run, texts, k) != 0) return -1;
        if (transfer(run, plan.command.blocks_per_command, statistics) != 0) return -1;
        if (end_interval(run, texts, statistics) != 0) return -1;
        records_before_interval += statistics.commands;
        if (statistics.end_reached) return 0;
    }
    return 0;
}

// The phase's intervals, then the drive's account of the whole phase.
int run_phase(Run& run, const PhaseTexts& texts, FilemarkStep filemarks, TransferStep transfer) {
    const int result = run_intervals(run, texts, filemarks, transfer);
    if (result == 0 && run.drive_account.active()) {
        const tape::PhaseAccount account = run.drive_account.end_phase();
        tape::print_phase_account(run.channels, account, texts.status_phase == PHASE_WRITE);
        run.summary.note_phase_account(account);
    }
    return result;
}

}  // namespace

int run_write_phase(Run& run) {
    run.progress.records_written = 0;
    const int result = run_phase(
        run, WRITE_TEXTS,
        [](Run& phase_run, bool& end_of_medium) { return tape::write_two_filemarks(*phase_run.drive, end_of_medium); },
        write_interval);
    // At end of medium the command that met it counts: its data was written.
    run.progress.records_written = run.progress.records_before_interval;
    return result;
}

int write_interval(Run& run, std::uint32_t blocks_per_command, PhaseStatistics& statistics) {
    frontend::OutputChannels& channels = run.channels;
    scsi::Session& session = *run.session;
    const std::uint32_t length = run.plan.command.length;
    // Block size 0 is variable block mode, as the MODE SELECT set it.
    const bool fixed = run.plan.command.fixed();
    std::uint8_t* const pattern = run.drive->buffers.pattern.get();
    ProgressCount progress(channels);
    int result = 0;

    start_interval_timer(run.progress);
    for (std::uint32_t i = 0; i < statistics.commands; ++i) {
        const scsi::CommandOutcome outcome = session.write_data(pattern, blocks_per_command, length, fixed);
        if (outcome.interrupted) {
            result = -1;
            break;
        }
        // Good status with fewer bytes taken than sent lost data all the same.
        if (outcome.failed() || outcome.true_transfer_length < length) {
            if (outcome.failed() && session.hit_end_of_medium()) {
                print_to_streams(channels.console, channels.output_file,
                                 "hit \"EOM\" writing data at SCSI id %X LUN %u (aborting all write testing)\r\n",
                                 run.drive->target_id(), run.drive->target_lun());
                statistics.commands = i + 1;
                statistics.end_reached = true;
            } else {
                print_to_streams(channels.console, channels.output_file,
                                 "ERROR: failure writing data at SCSI id %X LUN %u (aborting all write testing)\r\n",
                                 run.drive->target_id(), run.drive->target_lun());
                if (!outcome.failed()) {
                    print_to_streams(
                        channels.console, channels.output_file, "the drive took 0x%lX of the 0x%lX bytes sent\r\n",
                        static_cast<unsigned long>(outcome.true_transfer_length), static_cast<unsigned long>(length));
                }
                session.report_command_status();
                result = -1;
            }
            break;
        }
        progress.add(length);
    }
    statistics.seconds = interval_timer_seconds(run.progress);
    channels.flush_report_files();
    return result;
}

int run_read_compare_phase(Run& run) {
    // Blank check while spacing is the end of the data only when the write
    // phase left none.
    const FilemarkStep space_filemarks = [](Run& phase_run, bool& blank_check) {
        if (tape::space_two_filemarks(*phase_run.drive, blank_check) != 0) return -1;
        if (blank_check && phase_run.progress.records_written > 0) {
            report_lost_records(phase_run, 0);
            return -1;
        }
        return 0;
    };
    return run_phase(run, READ_TEXTS, space_filemarks,
                     [](Run& phase_run, std::uint32_t blocks_per_command, PhaseStatistics& statistics) {
                         return read_compare_interval(phase_run, blocks_per_command,
                                                      phase_run.drive->buffers.pattern.get(), statistics);
                     });
}

int read_compare_interval(Run& run, std::uint32_t blocks_per_command, const std::uint8_t* expected,
                          PhaseStatistics& statistics) {
    frontend::OutputChannels& channels = run.channels;
    scsi::Session& session = *run.session;
    const std::uint32_t length = run.plan.command.length;
    const bool fixed = run.plan.command.fixed();
    std::uint8_t* const read_data = run.drive->buffers.read_data.get();
    const std::uint32_t records_before_interval = run.progress.records_before_interval;
    const std::uint32_t records_written = run.progress.records_written;
    ProgressCount progress(channels);
    int result = 0;
    std::uint32_t miscompare_offset = tape::BUFFERS_EQUAL;

    start_interval_timer(run.progress);
    for (std::uint32_t i = 0; i < statistics.commands; ++i) {
        const scsi::CommandOutcome outcome = session.read_data(read_data, blocks_per_command, length, fixed);
        if (outcome.interrupted) {
            result = -1;
            break;
        }
        if (outcome.failed()) {
            if (session.hit_blank_check() && records_before_interval + i < records_written) {
                // The failed read is no read command issued.
                statistics.commands = i;
                report_lost_records(run, records_before_interval + i);
                result = -1;
            } else if (session.hit_blank_check()) {
                print_to_streams(channels.console, channels.output_file,
                                 "hit \"blank check\" reading/comparing data at SCSI id %X LUN %u (aborting all\r\n"
                                 "read testing)\r\n",
                                 run.drive->target_id(), run.drive->target_lun());
                statistics.commands = i + 1;
                statistics.end_reached = true;
            } else {
                print_to_streams(channels.console, channels.output_file,
                                 "ERROR: failure reading/comparing data at SCSI id %X LUN %u (aborting all read\r\n"
                                 "testing)\r\n",
                                 run.drive->target_id(), run.drive->target_lun());
                session.report_command_status();
                result = -1;
            }
            break;
        }
        std::uint32_t offset = tape::compare_buffers(read_data, expected, length);
        // A short read with good status lost data even when the stale bytes
        // left in the buffer happen to match: the first byte not moved is the
        // first one that cannot be trusted.
        if (outcome.true_transfer_length < length && offset > outcome.true_transfer_length) {
            offset = outcome.true_transfer_length;
        }
        if (offset != tape::BUFFERS_EQUAL) {
            print_to_streams(
                channels.console, channels.output_file,
                "ERROR: data miscompare after read command %lu at offset 0x%lX\r\nfor SCSI id %X LUN %u\r\n",
                static_cast<unsigned long>(i) + 1, static_cast<unsigned long>(offset), run.drive->target_id(),
                run.drive->target_lun());
            statistics.commands = i + 1;
            miscompare_offset = offset;
            result = -1;
            break;
        }
        progress.add(length);
    }
    statistics.seconds = interval_timer_seconds(run.progress);
    if (miscompare_offset != tape::BUFFERS_EQUAL) {
        run.summary.note_miscompare(statistics.commands, miscompare_offset);
        if (run.settings.dump_bytes != 0) dump_miscompare(run, expected, read_data, length, miscompare_offset);
    }
    channels.flush_report_files();
    return result;
}

}  // namespace zv::driver
