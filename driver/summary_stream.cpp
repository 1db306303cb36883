// The line stream's records, made with the summary's own JSON of each piece,
// so a line says what the summary will say of the same thing.
#include "driver/summary_stream.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "driver/summary_json.h"
#include "frontend/help.h"
#include "tape/health.h"
#include "tape/tapealert.h"

namespace zv::driver::summary {

namespace {

// Collects the numbers that for_each_flag reports for the set bits, as a JSON array.
json flag_numbers(std::uint64_t flags) {
    json list = json::array();
    tape::for_each_flag(flags, [&list](unsigned number) { list.push_back(number); });
    return list;
}

json start_record(const SummaryState& state) {
    return json{
        {"record", "start"},
        {"program", "zvtape"},
        {"title", frontend::PROGRAM_TITLE},
        {"version", ZV_VERSION},
        {"start_time", state.start_time},
        {"settings", settings_json(state)},
        {"drive", drive_json(state)},
        {"plan", plan_json(state)},
    };
}

// Null when the current phase has no interval.
json interval_record(const SummaryState& state) {
    // Only the last iteration and the last interval of the current phase are streamed. Outside an
    // iteration, or in a phase other than write and read_compare, there is nothing to stream.
    if (state.iterations.empty() || state.position.iteration == 0) return nullptr;
    const IterationRecord& iteration = state.iterations.back();
    const bool write = state.position.phase == Phase::write;
    if (!write && state.position.phase != Phase::read_compare) return nullptr;
    const PhaseRecord& phase = write ? iteration.write : iteration.read_compare;
    if (phase.intervals.empty()) return nullptr;
    const IntervalRecord& interval = phase.intervals.back();
    json record{{"record", "interval"}, {"iteration", iteration.number}, {"phase", phase_name(state.position.phase)}};
    // update merges the keys of interval_json after record, iteration and phase. The end name
    // depends on the phase.
    record.update(interval_json(phase, interval, write ? "end_of_medium" : "blank_check"));
    return record;
}

// The outcome of a failed run, less what only the end knows.
json failure_record(const SummaryState& state) {
    // Built as if the run failed with status 1. Only where, result, command and an optional offset
    // are kept, and the keys of where are lifted to the top level of the record.
    const json outcome = outcome_json(state, Outcome::failed, 1);
    json record{{"record", "failure"}};
    record.update(outcome["where"]);
    record["result"] = outcome["result"];
    record["command"] = outcome["command"];
    if (outcome.contains("offset")) record["offset"] = outcome["offset"];
    return record;
}

json tapealert_record(const SummaryState& state) {
    const HealthRecord& health = state.health;
    const tape::HealthSnapshot& after = health.after;
    const tape::HealthSnapshot& before = health.before;
    if (!health.after_known || !after.answered || after.tapealert_state != tape::PieceState::read) return nullptr;
    // The before flags count only when that reading answered and was read; otherwise they are
    // taken as 0.
    const bool before_read = health.before_known && before.answered && before.tapealert_state == tape::PieceState::read;
    const std::uint64_t before_flags = before_read ? before.tapealert_flags : 0;
    // No record is made when neither reading holds a flag.
    if ((after.tapealert_flags | before_flags) == 0) return nullptr;
    return json{
        {"record", "tapealert"},
        {"before", before_read ? tapealert_json(before_flags) : json(nullptr)},
        {"after", tapealert_json(after.tapealert_flags)},
        {"set", flag_numbers(after.tapealert_flags & ~before_flags)},
        {"cleared", flag_numbers(before_flags & ~after.tapealert_flags)},
        {"critical", tape::has_critical_flag(after.tapealert_flags)},
    };
}

// One line of the stream, the start line before the first; a line that finds
// no memory is lost, and the run goes on.
template <typename Record>
void put_record(SummaryState& state, Record record) {
    // Nothing is made, not even the start line, while no stream is open.
    if (!state.stream.is_open()) return;
    const auto put = [&state](const json& line) {
        // Names and INQUIRY fields that are not UTF-8 become U+FFFD.
        state.stream.write_line(line.dump(-1, ' ', false, json::error_handler_t::replace), state.channels);
    };
    try {
        if (!state.stream_started) {
            // The flag is set before the start line is made, so a start line lost to an exception
            // is not tried again.
            state.stream_started = true;
            put(start_record(state));
        }
        const json line = record();
        // A null record writes nothing; this lets stream_start put out only the start line.
        if (!line.is_null()) put(line);
    } catch (const std::exception&) {
    }
}

}  // namespace

void stream_start(SummaryState& state) {
    // The record is always null, so only the start line goes out, and only if it has not gone out
    // yet.
    put_record(state, [] { return json(nullptr); });
}

void stream_pending_interval(SummaryState& state) {
    if (!state.interval_pending) return;
    // The flag is cleared first, so each recorded interval is streamed at most once.
    state.interval_pending = false;
    put_record(state, [&state] { return interval_record(state); });
}

void stream_failure(SummaryState& state) {
    if (state.failure_streamed) return;
    // Like the pending interval, the failure is streamed at most once.
    state.failure_streamed = true;
    put_record(state, [&state] { return failure_record(state); });
}

void stream_tapealert(SummaryState& state) {
    put_record(state, [&state] { return tapealert_record(state); });
}

void stream_end(SummaryState& state, Outcome outcome, int exit_status) {
    put_record(state, [&] {
        return json{
            {"record", "end"}, {"end_time", iso_time_now()}, {"outcome", outcome_json(state, outcome, exit_status)}};
    });
    // Closes the stream after the end line.
    state.stream.close();
}

}  // namespace zv::driver::summary
