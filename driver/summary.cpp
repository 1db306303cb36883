// The JSON run summary ("/json"): the run notes plain records here, one small
// record per interval; after the clean-up the document is written from them
// to its target, a piece at a time, so no more than one interval's JSON exists
// at once.
#include "driver/summary.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <utility>

#include "driver/phases.h"
#include "driver/plan.h"
#include "driver/summary_json.h"
#include "driver/summary_metrics.h"
#include "driver/summary_records.h"
#include "driver/summary_stream.h"
#include "frontend/output/file_target.h"
#include "scsi/session.h"

namespace zv::driver::summary {

namespace {

// Gives the iteration record that begin_iteration appended last, or null before any iteration or
// while the position's iteration number is 0; callers then drop their note.
IterationRecord* current_iteration(SummaryState& state) {
    if (state.iterations.empty() || state.position.iteration == 0) return nullptr;
    return &state.iterations.back();
}

// Picks the current iteration's write or read/compare record from the position's phase; between
// phases (Phase::none) or outside an iteration it is null, so notes arriving there are not kept.
PhaseRecord* current_phase(SummaryState& state) {
    IterationRecord* iteration = current_iteration(state);
    if (iteration == nullptr) return nullptr;
    switch (state.position.phase) {
    case Phase::write: return &iteration->write;
    case Phase::read_compare: return &iteration->read_compare;
    case Phase::none: break;
    }
    return nullptr;
}

int write_summary_document(SummaryState& state, Outcome outcome, int exit_status);

}  // namespace

// Local wall-clock time as text with its UTC offset; an empty string if strftime fails.
std::string iso_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    // strftime gives +hhmm; the extended form wants +hh:mm.
    const std::size_t length = std::strlen(text);
    // Too short to end in a four-digit offset (for instance when %z gives nothing): returned
    // unchanged, which also keeps the substring arithmetic below in range.
    if (length < 5) return text;
    // Puts a colon before the last two characters: a text ending in +0200 becomes one ending in
    // +02:00.
    return std::string(text, length - 2) + ':' + std::string(text + length - 2, 2);
}

Summary::Summary(const frontend::TestSettings& settings, const tape::DriveStatusConfig& status_config,
                 frontend::OutputChannels& channels)
    : state_(new State{settings, status_config, channels}) {}

Summary::~Summary() = default;

// True only when a JSON, JSON lines or metrics file name was given and no allocation failure has
// been noted; once out_of_memory is set, every note method returns at once, so the records stop
// growing.
bool Summary::enabled() const {
    const frontend::TestSettings& settings = state_->settings;
    const bool asked =
        !settings.json_file_name.empty() || !settings.jsonl_file_name.empty() || !settings.prom_file_name.empty();
    return asked && !state_->out_of_memory;
}

void Summary::begin_run() {
    if (!enabled()) return;
    SummaryState& state = *state_;
    // The steady clock marks the start for elapsed time; the system clock gives it as seconds
    // since the epoch, with a fraction.
    state.started = std::chrono::steady_clock::now();
    state.start_epoch_seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    guarded(state, [&] { state.start_time = iso_time_now(); });
}

// Not gated by enabled: without a JSON lines name it returns 0 at once, and it fails only when the
// named stream cannot be opened.
int Summary::open_stream() {
    SummaryState& state = *state_;
    const std::string& name = state.settings.jsonl_file_name;
    if (name.empty() || state.stream.open(name)) return 0;
    std::fprintf(state.channels.error_console, "ERROR: unable to open JSON lines file \"%s\"\n", name.c_str());
    return -1;
}

void Summary::note_plan(const TransferPlan& plan) {
    if (!enabled()) return;
    // The plan is stored before stream_start, so the state handed to it already holds the plan.
    state_->plan_known = true;
    state_->plan = plan;
    // The test starts: the stream says so with the plan and the settings in force.
    stream_start(*state_);
}

void Summary::note_transfer_in_force(const TransferInForce& in_force) {
    if (!enabled()) return;
    state_->transfer_in_force_known = true;
    state_->transfer_in_force = in_force;
}

void Summary::begin_iteration(unsigned number) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    // Appends a fresh record and moves the position to it with no phase and interval 0; an
    // iteration numbered 0 would make current_iteration return null, and its notes would be
    // dropped.
    guarded(state, [&] {
        IterationRecord record;
        record.number = number;
        state.iterations.push_back(std::move(record));
        state.position = Position{number, Phase::none, 0};
    });
}

void Summary::begin_phase(Phase phase) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    // A new phase starts at interval 0; marking the record started is what makes write_document
    // emit the phase at all.
    state.position.phase = phase;
    state.position.interval = 0;
    if (PhaseRecord* record = current_phase(state)) record->started = true;
}

void Summary::end_phase() {
    if (!enabled()) return;
    SummaryState& state = *state_;
    // An interval line still waiting goes to the stream first, while the position still names this
    // phase; afterwards the phase is cleared, so later notes lie outside it.
    stream_pending_interval(state);
    if (PhaseRecord* record = current_phase(state)) record->completed = true;
    state.position.phase = Phase::none;
    state.position.interval = 0;
}

void Summary::note_end_at_filemarks() {
    if (!enabled()) return;
    if (PhaseRecord* record = current_phase(*state_)) record->end_at_filemarks = true;
}

void Summary::begin_interval(std::uint32_t number) {
    if (!enabled()) return;
    state_->position.interval = number;
}

// Takes the planned figures from the plan and the measured ones from the statistics, numbered by
// the last begin_interval; without a current phase nothing is kept.
void Summary::record_interval(const TransferPlan& plan, const PhaseStatistics& statistics) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    PhaseRecord* record = current_phase(state);
    if (record == nullptr) return;
    IntervalRecord interval;
    interval.number = state.position.interval;
    interval.mb_planned = plan.interval_mb;
    interval.mb_moved = statistics.amount_mb;
    interval.commands_planned = plan.commands_per_interval;
    interval.commands = statistics.commands;
    interval.seconds = statistics.seconds;
    interval.rate_kb_per_sec = statistics.rate_kb_per_sec;
    interval.end_reached = statistics.end_reached;
    guarded(state, [&] {
        record->intervals.push_back(interval);
        // The interval is marked as owed a stream line only when the stream is open.
        state.interval_pending = state.stream.is_open();
    });
}

void Summary::end_interval() {
    if (!enabled()) return;
    stream_pending_interval(*state_);
}

void Summary::note_interval_account(const tape::IntervalAccount& account) {
    if (!enabled()) return;
    PhaseRecord* record = current_phase(*state_);
    if (record == nullptr || record->intervals.empty()) return;
    IntervalRecord& interval = record->intervals.back();
    guarded(*state_, [&] {
        // Accounts sit in the phase's own list, and the last interval keeps a 1-based index into
        // it, 0 meaning none: the first account makes the list size 1, so interval.account is 1
        // and interval_json reads accounts[0].
        record->accounts.push_back(account);
        interval.account = static_cast<std::uint32_t>(record->accounts.size());
    });
}

void Summary::note_phase_account(const tape::PhaseAccount& account) {
    if (!enabled()) return;
    PhaseRecord* record = current_phase(*state_);
    if (record == nullptr) return;
    guarded(*state_, [&] {
        record->account = account;
        record->account_noted = true;
    });
}

// Observer callback for each printed drive status value; it lands in the phase's last interval,
// and the printed flag lets the JSON leave out values never printed. An index outside the table is
// ignored.
void Summary::note_status_value(StatusValue which, double value) {
    if (!enabled()) return;
    PhaseRecord* record = current_phase(*state_);
    if (record == nullptr || record->intervals.empty()) return;
    const int index = static_cast<int>(which);
    if (index < 0 || index >= STATUS_VALUE_COUNT) return;
    IntervalRecord& interval = record->intervals.back();
    interval.status_printed[index] = true;
    interval.status[index] = value;
}

void Summary::note_maximum(bool rwr, double maximum, bool passed) {
    if (!enabled()) return;
    IterationRecord* iteration = current_iteration(*state_);
    if (iteration == nullptr) return;
    // rwr true selects the iteration's RWR record, false its ECC record; a second call for the
    // same one overwrites the first.
    Maximum& record = rwr ? iteration->rwr : iteration->ecc;
    record = Maximum{true, maximum, passed};
}

void Summary::note_miscompare(std::uint32_t command, std::uint32_t offset) {
    if (!enabled()) return;
    // The position at the moment of the miscompare is kept with it, so the outcome can name where
    // it happened after the position moves on.
    state_->miscompare = MiscompareRecord{true, state_->position, command, offset};
    stream_failure(*state_);
}

void Summary::capture_last_command(const scsi::Session* session) {
    if (!enabled() || session == nullptr) return;
    SummaryState& state = *state_;
    // An interval whose end failed was recorded all the same.
    stream_pending_interval(state);
    CapturedCommand& captured = state.captured;
    // Each call starts from an empty capture; captured true with failed false means a session was
    // there but held no failed command.
    captured = CapturedCommand{};
    captured.captured = true;
    // The command whose failure ended the run, as the command layer recorded
    // it then: not whatever the health section or the clean-up sent after it.
    const scsi::FailedCommand& failed = session->failed_command();
    captured.failed = failed.recorded;
    if (!failed.recorded) return;
    captured.outcome = failed.outcome;
    captured.cdb_known = failed.cdb_known;
    if (failed.cdb_known) {
        captured.cdb_length = failed.cdb_length;
        std::memcpy(captured.cdb, failed.cdb, failed.cdb_length);
    }
    // Copies as many sense bytes as the outcome's sense_length into a vector, the one allocation
    // here.
    guarded(state, [&] { captured.sense.assign(failed.sense, failed.sense + failed.outcome.sense_length); });
    stream_failure(state);
}

// Runs even when the summary is not enabled: each writer returns 0 when its file was not asked
// for. A metrics failure also makes the result -1, yet the stream's end line is still written,
// last.
int Summary::write(Outcome outcome, int exit_status) {
    SummaryState& state = *state_;
    stream_pending_interval(state);
    int result = write_summary_document(state, outcome, exit_status);
    if (!state.settings.prom_file_name.empty() && write_metrics_file(state, outcome, exit_status) != 0) result = -1;
    // A break that came while a file waited for its reader ends the run as a
    // break, as the summary says.
    if (scsi::interrupt_requested()) {
        outcome = Outcome::interrupted;
        exit_status = 1;
    }
    stream_end(state, outcome, exit_status);
    return result;
}

namespace {

// result starts at -1, so an out-of-memory state is reported as a failure without touching the
// target; an exception thrown while writing counts as failure too.
int write_summary_document(SummaryState& state, Outcome outcome, int exit_status) {
    const std::string& file_name = state.settings.json_file_name;
    if (file_name.empty()) return 0;
    int result = -1;
    // A summary with holes would mislead more than none.
    if (!state.out_of_memory) {
        try {
            result = frontend::write_file_target(
                file_name, [&](std::FILE* file) { return write_document(state, file, outcome, exit_status); });
        } catch (const std::exception&) {
            result = -1;
        }
    }
    if (result != 0) {
        std::fprintf(state.channels.error_console, "ERROR: unable to write JSON summary file \"%s\"\n",
                     file_name.c_str());
    }
    return result;
}

}  // namespace

}  // namespace zv::driver::summary
