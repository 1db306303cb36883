// The test iteration loop: write, rewind, read/compare, rewind, the RWR/ECC
// verdicts and the optional unload/reload, as many times as asked.
#include "driver/iterations.h"

#include "driver/phases.h"
#include "driver/run.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive_mode.h"
#include "tape/drive_status.h"
#include "tape/dsc_config.h"
#include "tape/media.h"

namespace zv::driver {

using frontend::print_to_streams;

namespace {

// Highest RWR/ECC percentage a drive may show and still pass.
constexpr double PERCENTAGE_LIMIT = 1.0;

// Exactly 1.0% still passes. The same comparison gives the pass flag passed to
// summary.note_maximum, so the printed verdict and the summary agree.
const char* verdict(double maximum) { return maximum <= PERCENTAGE_LIMIT ? "passed" : "failed"; }

}  // namespace

// Returns -1 at the first failing rewind, block-mode setting, phase or unload/reload, or at an
// interrupt, and the later iterations never run. It returns 0 once every iteration is done. With
// zero iterations the tape is still rewound and block mode set.
int run_test_iterations(Run& run) {
    const frontend::TestSettings& settings = run.settings;
    frontend::OutputChannels& channels = run.channels;
    tape::Drive& drive = *run.drive;
    summary::Summary& summary = run.summary;
    if (tape::rewind_tape(drive) != 0) return -1;
    if (tape::set_block_mode(drive, run.plan.command) != 0) return -1;

    // Both flags are read once, before the loop, so the verdicts printed are the same in every
    // iteration.
    const bool rwr_enabled = drive.status_config.items[tape::ITEM_DRWR].enabled;
    const bool ecc_enabled = drive.status_config.items[tape::ITEM_DECC].enabled;

    for (unsigned n = 1; n <= settings.iterations; ++n) {
        if (scsi::interrupt_requested()) return -1;
        summary.begin_iteration(n);
        // The maxima are cleared at the start of each iteration, so each verdict covers only that
        // iteration's phases.
        if (rwr_enabled || ecc_enabled) {
            drive.max_rwr_percentage = 0.0;
            drive.max_ecc_percentage = 0.0;
        }
        // A single iteration gets no numbered header.
        if (settings.iterations > 1) {
            print_to_streams(channels.console, channels.output_file, "\r\nTEST ITERATION %u (%s %s):\r\n", n,
                             frontend::date_text(channels), frontend::time_text(channels));
        }
        summary.begin_phase(summary::Phase::write);
        if (run_write_phase(run) != 0) return -1;
        summary.end_phase();
        // This rewind lets read/compare start where the write phase started. The rewind after
        // read/compare leaves the tape at its start for the next iteration or the unload.
        if (tape::rewind_tape(drive) != 0) return -1;
        summary.begin_phase(summary::Phase::read_compare);
        if (run_read_compare_phase(run) != 0) return -1;
        summary.end_phase();
        if (tape::rewind_tape(drive) != 0) return -1;

        // The blank line is printed only when at least one verdict follows.
        if (rwr_enabled || ecc_enabled) print_to_streams(channels.console, channels.output_file, "\r\n");
        if (rwr_enabled) {
            print_to_streams(channels.console, channels.output_file,
                             "maximum RWR percentage calculated ............ %.1f%% (%s)\r\n", drive.max_rwr_percentage,
                             verdict(drive.max_rwr_percentage));
            // True marks the RWR maximum. The ECC call below passes false.
            summary.note_maximum(true, drive.max_rwr_percentage, drive.max_rwr_percentage <= PERCENTAGE_LIMIT);
        }
        if (ecc_enabled) {
            print_to_streams(channels.console, channels.output_file,
                             "maximum ECC percentage calculated ............ %.1f%% (%s)\r\n", drive.max_ecc_percentage,
                             verdict(drive.max_ecc_percentage));
            summary.note_maximum(false, drive.max_ecc_percentage, drive.max_ecc_percentage <= PERCENTAGE_LIMIT);
        }
        // The drive is unloaded and reloaded only when the settings ask for it.
        if (settings.unload_reload && tape::unload_reload_drive(drive) != 0) return -1;
        // Flushing once per iteration keeps the report files current if a later iteration fails.
        channels.flush_report_files();
    }
    return 0;
}

}  // namespace zv::driver
