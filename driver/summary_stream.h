// "/jsonl <file>": the lines of the stream, made from what the run summary
// noted, each put out as soon as it is complete. Every record has its kind in
// "record" (docs/summary.schema.json, $defs/stream_record): "start",
// "interval", "failure", "tapealert", "end". Nothing is written per command.
// Each function does nothing while no stream is open; the start line goes
// out before any other, whatever the run reached.
#pragma once

#include "driver/summary.h"
#include "driver/summary_records.h"

namespace zv::driver::summary {

// The settings in force, the drive and the plan, as far as the run knows them.
void stream_start(SummaryState& state);
// The interval recorded last in the current phase (once), with the drive's
// account of it where there is one.
void stream_pending_interval(SummaryState& state);
// The failed command or the miscompare (once), and where it happened, as the
// summary's outcome describes them.
void stream_failure(SummaryState& state);
// After the health section after the test: the TapeAlert flags of both
// readings, when either holds one.
void stream_tapealert(SummaryState& state);
// The outcome, as the summary has it; the stream is closed after it.
void stream_end(SummaryState& state, Outcome outcome, int exit_status);

}  // namespace zv::driver::summary
