// What the run summary notes while the run goes on: plain records, one small
// one per interval, from which the JSON document is written at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "driver/line_stream.h"
#include "driver/plan.h"
#include "driver/summary.h"
#include "frontend/output/output.h"
#include "scsi/port/port.h"
#include "tape/drive_account.h"
#include "tape/dsc_config.h"
#include "tape/health.h"
#include "tape/settings.h"

namespace zv::driver::summary {

constexpr int STATUS_VALUE_COUNT = 6;

// Kept for every interval of the run: about 100 bytes.
struct IntervalRecord {
    double mb_planned = 0.0;
    double mb_moved = 0.0;
    double seconds = 0.0;
    double rate_kb_per_sec = 0.0;
    double status[STATUS_VALUE_COUNT] = {};
    std::uint32_t number = 0;
    std::uint32_t commands_planned = 0;
    std::uint32_t commands = 0;
    bool end_reached = false;
    bool status_printed[STATUS_VALUE_COUNT] = {};
    // "/health" with "/sdint": the drive's own account of the interval, by
    // its place in the phase's accounts plus 1 (0: none), so that runs
    // without it keep the record small.
    std::uint32_t account = 0;
};

struct PhaseRecord {
    bool started = false;
    bool completed = false;
    bool end_at_filemarks = false;
    // A deque grows by blocks: no doubling, no copy of all records so far.
    std::deque<IntervalRecord> intervals;
    std::deque<tape::IntervalAccount> accounts;
    bool account_noted = false;
    tape::PhaseAccount account;
};

struct Maximum {
    bool printed = false;
    double value = 0.0;
    bool passed = false;
};

struct IterationRecord {
    unsigned number = 0;
    PhaseRecord write;
    PhaseRecord read_compare;
    Maximum rwr;
    Maximum ecc;
};

// Where the run stands: the failure or the break is reported from here.
struct Position {
    unsigned iteration = 0;  // 0: outside the iterations
    Phase phase = Phase::none;
    std::uint32_t interval = 0;  // 0: not inside an interval
};

struct CapturedCommand {
    bool captured = false;
    bool failed = false;
    bool cdb_known = false;
    std::uint8_t cdb[16] = {};
    std::uint8_t cdb_length = 0;
    scsi::CommandOutcome outcome;
    std::vector<std::uint8_t> sense;
};

struct MiscompareRecord {
    bool happened = false;
    Position position;
    std::uint32_t command = 0;
    std::uint32_t offset = 0;
};

// The drive as it named itself in its INQUIRY data.
struct DriveRecord {
    bool known = false;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string device_node;  // empty: none (the virtual bus)
};

// "/health": the sections before and after the test, as read.
struct HealthRecord {
    bool before_known = false;
    bool after_known = false;
    tape::HealthSnapshot before;
    tape::HealthSnapshot after;
};

// Everything one run's summary holds: the run's settings, drive status
// configuration and channels (which outlive it) and what it noted.
struct Summary::State {
    State(const frontend::TestSettings& run_settings, const tape::DriveStatusConfig& run_status_config,
          frontend::OutputChannels& run_channels)
        : settings(run_settings), status_config(run_status_config), channels(run_channels) {}

    const frontend::TestSettings& settings;
    const tape::DriveStatusConfig& status_config;
    frontend::OutputChannels& channels;
    std::string start_time;
    // "/prom": the same moment as seconds since the epoch, and a steady clock
    // for the run's duration.
    double start_epoch_seconds = 0.0;
    std::chrono::steady_clock::time_point started;
    DriveRecord drive;
    bool plan_known = false;
    TransferPlan plan;
    // The block size, transfer length and amount in force, once start-up or
    // planning fixed them: the settings show them in place of the parsed ones.
    bool transfer_in_force_known = false;
    TransferInForce transfer_in_force;
    std::vector<IterationRecord> iterations;
    Position position;
    MiscompareRecord miscompare;
    CapturedCommand captured;
    HealthRecord health;
    // Set when recording ran out of memory: the run goes on, and the summary
    // is then reported as not written.
    bool out_of_memory = false;
    // "/jsonl": the line stream, whether its start line went out, an
    // interval recorded but not yet streamed, and whether the failure was.
    LineStream stream;
    bool stream_started = false;
    bool interval_pending = false;
    bool failure_streamed = false;
};

using SummaryState = Summary::State;

// Runs a recording step; an allocation failure must not end the test run.
template <typename Step>
void guarded(SummaryState& state, Step step) {
    try {
        step();
    } catch (const std::exception&) {
        state.out_of_memory = true;
    }
}

// ISO 8601 local time with its offset from UTC, e.g. 2026-03-07T13:05:00+01:00.
std::string iso_time_now();

}  // namespace zv::driver::summary
