// The machine-readable run summary ("/json <file>"): a small record is kept
// per interval while the run goes on, and the JSON document is written from
// them after the clean-up. The same records feed the line stream ("/jsonl
// <file>"), a line as each interval ends, and the metrics file ("/prom
// <file>") at the end. Every function does nothing unless one of the three
// was asked for, so a run without them is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/plan.h"
#include "frontend/output/output.h"
#include "scsi/identity.h"
#include "scsi/port/port.h"
#include "scsi/session.h"
#include "tape/drive_account.h"
#include "tape/drive_status.h"
#include "tape/dsc_config.h"
#include "tape/health.h"
#include "tape/settings.h"

namespace zv::driver {

struct PhaseStatistics;

namespace summary {

enum class Phase { none, write, read_compare };

// The printed drive status values of the current interval (the drive status
// monitoring reports each one as it prints it, through its observer).
using StatusValue = tape::StatusValue;

enum class Outcome { completed, failed, interrupted };

// The sense key, ASC and ASCQ of fixed (70h/71h) or descriptor (72h/73h)
// sense data, with their standard texts from libsgutils2. A field the bytes do
// not reach (or no sense data at all) stays empty.
struct DecodedSense {
    std::optional<std::uint8_t> sense_key;
    std::optional<std::uint8_t> asc;  // ASC and ASCQ come as a pair
    std::optional<std::uint8_t> ascq;
    std::optional<std::string> sense_key_text;
    // Empty also for a pair the standard does not name (vendor specific,
    // reserved).
    std::optional<std::string> asc_ascq_text;
};

DecodedSense decode_sense(const std::uint8_t* sense, std::size_t length);

// One run's summary. It keeps a reference to the run's settings, drive
// status configuration and channels, which outlive it.
class Summary : public tape::StatusValueObserver {
public:
    struct State;

    Summary(const frontend::TestSettings& settings, const tape::DriveStatusConfig& status_config,
            frontend::OutputChannels& channels);
    ~Summary();
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;

    bool enabled() const;
    // Program start, once the options are parsed: the start time.
    void begin_run();
    // "/jsonl": opens the line stream at start-up, before the test; 0 (also
    // without the option), or -1 after a message on the error console.
    int open_stream();
    // The drive's INQUIRY identity, taken right after the report header, and
    // the device node its commands go through (empty: none).
    void note_drive(const scsi::DriveIdentity& identity, const std::string& device_node);
    // A "/health" section, before the test or after it.
    void note_health(const tape::HealthSnapshot& snapshot, bool after_test);
    // The transfer plan, once planning succeeded.
    void note_plan(const TransferPlan& plan);
    // The block size, transfer length and amount in force as far as the run
    // fixed them (the drive's block size for "/lbsize ms", the plan's cuts):
    // the settings show them, also when the run stops there.
    void note_transfer_in_force(const TransferInForce& in_force);
    void begin_iteration(unsigned number);
    void begin_phase(Phase phase);
    // The phase returned 0; a failure after this point lies outside the phase.
    void end_phase();
    // The filemark step before the first interval met end of medium or blank check.
    void note_end_at_filemarks();
    void begin_interval(std::uint32_t number);
    // The interval's report was printed (before its drive status values).
    void record_interval(const TransferPlan& plan, const PhaseStatistics& statistics);
    // The interval's report is complete, with its drive status values and
    // the drive's account: its line goes to the stream.
    void end_interval();
    // The drive's account of the interval just recorded, and of the phase.
    void note_interval_account(const tape::IntervalAccount& account);
    void note_phase_account(const tape::PhaseAccount& account);
    void note_status_value(StatusValue which, double value) override;
    // The RWR/ECC line of the iteration summary.
    void note_maximum(bool rwr, double maximum, bool passed);
    void note_miscompare(std::uint32_t command, std::uint32_t offset);
    // Before the clean-up frees the command layer: the command whose failure
    // ended the run, with its outcome and sense data, as the layer recorded it
    // when it failed (none without a session or a failed command).
    void capture_last_command(const scsi::Session* session);
    // After the clean-up: writes the summary and the metrics file to their
    // file targets (see frontend/file_target.h: a regular file through a
    // temporary file and a rename, a character device, FIFO or socket
    // directly, anything else refused), then the stream's end line. Returns
    // 0, or -1 after a message on the error console (the stream's failures
    // are no failure of the run).
    int write(Outcome outcome, int exit_status);

private:
    std::unique_ptr<State> state_;
};
}  // namespace summary
}  // namespace zv::driver
