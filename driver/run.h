// One run of the tape test: its settings, port, drive, plan, summary and
// exit status, the run sequence, the clean-up and the break handling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/plan.h"
#include "driver/summary.h"
#include "frontend/output/output.h"
#include "scsi/port/port.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/drive_account.h"
#include "tape/drive_mode.h"
#include "tape/dsc_config.h"
#include "tape/health.h"
#include "tape/settings.h"

namespace zv::driver {

// Where the phases stand, for the blank-check verdict and the interval times.
struct PhaseProgress {
    std::int64_t interval_start_ms = 0;
    std::uint32_t records_written = 0;          // by the last write phase
    std::uint32_t records_before_interval = 0;  // of the current phase
};

class Run {
public:
    // settings: as parsed (a "/dev" node resolved to its address); they stay
    // so for the whole run. status_config: "/dsc", loaded while parsing.
    explicit Run(frontend::OutputChannels& channels, const frontend::TestSettings& settings = {},
                 const tape::DriveStatusConfig& status_config = {})
        : channels(channels),
          settings(settings),
          status_config(status_config),
          block_size(settings.logical_block_size) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The run after the options: returns the exit status. device_resolved:
    // false when the "/dev" node could not be resolved (reported).
    int execute(bool device_resolved);
    // Takes the port of this run and makes the drive's session on it, with
    // the drive status configuration and the summary as its observer.
    void connect(std::unique_ptr<port::PortDriver> run_port);
    // What every way out after start-up passes through, once.
    void clean_up();

    // The block size, transfer length and amount in force before planning.
    TransferInForce transfer_before_plan() const {
        return TransferInForce{block_size, settings.max_transfer_length, settings.data_amount_mb};
    }

    frontend::OutputChannels& channels;
    // Never rewritten: what start-up learns and the plan computes is kept
    // beside them.
    const frontend::TestSettings settings;
    // "/dsc": the drive gets a copy.
    const tape::DriveStatusConfig status_config;
    summary::Summary summary{settings, status_config, channels};
    std::unique_ptr<port::PortDriver> port;
    std::unique_ptr<scsi::Session> session;
    std::unique_ptr<tape::Drive> drive;
    // The logical block size in force: the settings' own, or the drive's
    // once start-up read it for "/lbsize ms" (kept even when refused).
    std::uint32_t block_size;
    // Computed once before the test, then only read.
    TransferPlan plan;
    PhaseProgress progress;
    // "/health": the drive's own account of itself before and after the test.
    tape::HealthSnapshot health_before;
    tape::HealthSnapshot health_after;
    // "/health" with "/sdint": the drive's account of every interval, from
    // the pages chosen once before the test.
    tape::DriveAccount drive_account;
    // "/comp": the drive's own data compression setting, from the moment the
    // test changed it until the clean-up puts it back.
    tape::CompressionRestore compression_restore;
    // The last command of the test was taken for the summary before the
    // health section sent its own.
    bool last_command_captured = false;
    // The CDB list file's stream buffer, which outlives the stream.
    std::unique_ptr<char[]> cdb_list_buffer;
    // Starts at 1; "/?" and a completed run set it to 0.
    std::uint16_t exit_status = 1;

private:
    // Everything between start-up and the clean-up.
    void test_drive();
    // "/comp": the drive's data compression for the test; 0 without it.
    int set_compression_for_test();
    void report_health_after_test();
    int finish();
};

// The program: a run on standard output and standard error.
int run_program(int argc, char** argv);

}  // namespace zv::driver
