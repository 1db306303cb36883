// The run summary's records as JSON values, and the whole document written
// from them a piece at a time. nlohmann::json does the escaping and UTF-8
// handling; write_document catches its exceptions, so none leaves the summary.
#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

#include "driver/summary.h"
#include "driver/summary_records.h"

namespace zv::driver::summary {

// Keys stay in the order written, so the document reads top-down.
using json = nlohmann::ordered_json;

// The settings in force at the end of the run.
json settings_json(const SummaryState& state);
json plan_json(const SummaryState& state);
// "write", "read_compare"; null outside a phase.
const char* phase_name(Phase phase);
// An interval of the phase, with the drive's account of it where there is one.
json interval_json(const PhaseRecord& phase, const IntervalRecord& interval, const char* end_name);
// The drive's account of an interval and of a phase ("/health" with "/sdint").
json interval_account_json(const tape::IntervalAccount& account);
json phase_account_json(const tape::PhaseAccount& account);
json outcome_json(const SummaryState& state, Outcome outcome, int exit_status);

// The TapeAlert flags set, with their names and severities (summary_drive.cpp).
json tapealert_json(std::uint64_t flags);
// The drive's identity and its "/health" sections (summary_drive.cpp).
json drive_json(const SummaryState& state);
json health_json(const SummaryState& state);

// The whole document. False after an error of the stream or an exception
// (out of memory).
bool write_document(const SummaryState& state, std::FILE* file, Outcome outcome, int exit_status);

}  // namespace zv::driver::summary
