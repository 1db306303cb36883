// The run summary's records as JSON, and the document's layout.
#include "driver/summary_json.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/json_document.h"
#include "frontend/help.h"
#include "frontend/option_table.h"
#include "scsi/sense.h"
#include "scsi/session.h"

namespace zv::driver::summary {

// Gives the phase's JSON name, or null for Phase::none, which position_json then writes as null.
const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::write: return "write";
    case Phase::read_compare: return "read_compare";
    case Phase::none: break;
    }
    return nullptr;
}

namespace {

// Indexed by StatusValue, so this order has to follow that enum: note_status_value stores by the
// enum's value and interval_json reads the name by the same index.
constexpr const char* const STATUS_VALUE_NAMES[STATUS_VALUE_COUNT] = {
    "compression_ratio", "rwr_percentage",           "ecc_percentage",
    "tape_position",     "read_write_retry_counter", "tracking_retry_counter",
};

// Maps each setting kind to the JSON type of the same sort; the null kind, and any value outside
// the listed kinds, becomes null.
json setting_json(const frontend::SettingValue& value) {
    switch (value.kind) {
    case frontend::SettingValue::Kind::boolean: return value.boolean;
    case frontend::SettingValue::Kind::whole: return value.whole;
    case frontend::SettingValue::Kind::real: return value.real;
    case frontend::SettingValue::Kind::text: return value.text;
    case frontend::SettingValue::Kind::null: break;
    }
    return nullptr;
}

json maximum_json(const Maximum& maximum) {
    return json{{"max_percentage", maximum.value}, {"verdict", maximum.passed ? "passed" : "failed"}};
}

// Iteration and interval 0 mean none begun (begin_iteration and begin_phase reset the interval to
// 0), so they show as null, like Phase::none.
json position_json(const Position& position) {
    const char* phase = phase_name(position.phase);
    return json{
        {"iteration", position.iteration == 0 ? json(nullptr) : json(position.iteration)},
        {"phase", phase == nullptr ? json(nullptr) : json(phase)},
        {"interval", position.interval == 0 ? json(nullptr) : json(position.interval)},
    };
}

template <typename Value>
json optional_json(const std::optional<Value>& value) {
    return value ? json(*value) : json(nullptr);
}

json failed_command_json(const SummaryState& state) {
    const CapturedCommand& command = state.captured;
    // Null when nothing was captured or the session held no failed command.
    if (!command.captured || !command.failed) return nullptr;
    json cdb = nullptr;
    // The CDB stays null when its bytes were not known; otherwise it becomes an array of its
    // cdb_length bytes.
    if (command.cdb_known) cdb = std::vector<std::uint8_t>(command.cdb, command.cdb + command.cdb_length);
    // The raw sense bytes go out as they are and decode_sense adds their meaning; a short or empty
    // sense leaves the decoded members null.
    const DecodedSense decoded = decode_sense(command.sense.data(), command.sense.size());
    return json{
        {"cdb", std::move(cdb)},
        {"srb_status", command.outcome.srb_status},
        {"error_code", command.outcome.error_code},
        {"target_status", command.outcome.target_status},
        {"sense", command.sense},
        {"sense_key", optional_json(decoded.sense_key)},
        {"sense_key_text", optional_json(decoded.sense_key_text)},
        {"asc", optional_json(decoded.asc)},
        {"ascq", optional_json(decoded.ascq)},
        {"asc_ascq_text", optional_json(decoded.asc_ascq_text)},
    };
}

// Checks in order: a completed run whose report was not written in full is report_incomplete, else
// completed; an interrupted one gives the current position; a failure is a miscompare if one was
// noted, with its own position, and otherwise names the failed command.
json outcome_result_json(const SummaryState& state, Outcome outcome, int exit_status) {
    if (outcome == Outcome::completed && state.channels.report_incomplete) {
        return json{{"result", "report_incomplete"}, {"exit_status", exit_status}};
    }
    if (outcome == Outcome::completed) return json{{"result", "completed"}, {"exit_status", exit_status}};
    if (outcome == Outcome::interrupted) {
        return json{{"result", "interrupted"}, {"exit_status", exit_status}, {"where", position_json(state.position)}};
    }
    if (state.miscompare.happened) {
        return json{
            {"result", "miscompare"},
            {"exit_status", exit_status},
            {"where", position_json(state.miscompare.position)},
            {"command", state.miscompare.command},
            {"offset", state.miscompare.offset},
        };
    }
    return json{
        {"result", "failed"},
        {"exit_status", exit_status},
        {"where", position_json(state.position)},
        {"command", failed_command_json(state)},
    };
}

// A phase that ended at end of medium (write) or blank check (read/compare),
// in an interval or already at the filemarks, carries end_name true.
void write_phase(DocumentWriter& out, const char* key, const PhaseRecord& phase, const char* end_name) {
    // The end counts as reached if the filemark step met it or any interval did.
    bool end_reached = phase.end_at_filemarks;
    for (const IntervalRecord& interval : phase.intervals) end_reached = end_reached || interval.end_reached;
    // The phase goes out through the writer in pieces, each interval as its own element, so the
    // intervals never form one JSON value.
    out.next(key);
    out.begin('{');
    out.member("completed", phase.completed);
    out.member(end_name, end_reached);
    out.member("at_filemarks", phase.end_at_filemarks);
    out.next("intervals");
    out.begin('[');
    for (const IntervalRecord& interval : phase.intervals) out.element(interval_json(phase, interval, end_name));
    out.end(']');
    // drive_account is left out, not null, when the phase had no account noted.
    if (phase.account_noted) out.member("drive_account", phase_account_json(phase.account));
    out.end('}');
}

}  // namespace

json settings_json(const SummaryState& state) {
    // Once the run fixed the transfer values, settings_in_force puts them in place of the
    // asked-for ones, so the document shows what was used.
    const frontend::TestSettings shown =
        state.transfer_in_force_known ? settings_in_force(state.settings, state.transfer_in_force) : state.settings;
    json settings = json::object();
    for (const auto& [key, value] : frontend::json_settings({shown, state.status_config.loaded})) {
        settings[key] = setting_json(value);
    }
    return settings;
}

json interval_json(const PhaseRecord& phase, const IntervalRecord& interval, const char* end_name) {
    json status = json::object();
    // Only values printed in this interval appear; the rest are left out, not null.
    for (int i = 0; i < STATUS_VALUE_COUNT; ++i) {
        if (!interval.status_printed[i]) continue;
        // Position and retry counters are whole numbers; the rest are ratios.
        if (i >= static_cast<int>(StatusValue::tape_position)) {
            // The conversion drops any fraction: a value of 12.7 would be written as 12.
            status[STATUS_VALUE_NAMES[i]] = static_cast<std::uint64_t>(interval.status[i]);
        } else {
            status[STATUS_VALUE_NAMES[i]] = interval.status[i];
        }
    }
    json result{
        {"interval", interval.number},
        {"mb_planned", interval.mb_planned},
        {"mb_moved", interval.mb_moved},
        {"commands_planned", interval.commands_planned},
        {"commands", interval.commands},
        {"seconds", interval.seconds},
        {"rate_kb_per_sec", interval.rate_kb_per_sec},
        {end_name, interval.end_reached},
        {"drive_status", std::move(status)},
    };
    // account is 1-based into the phase's account list; 0 means no account, and drive_account is
    // left out.
    if (interval.account != 0) result["drive_account"] = interval_account_json(phase.accounts[interval.account - 1]);
    return result;
}

json interval_account_json(const tape::IntervalAccount& account) {
    // Each counter the drive did not report shows null.
    const auto known = [](bool has, std::uint64_t value) { return has ? json(value) : json(nullptr); };
    double ratio = 0.0;
    return json{
        {"read", account.read},
        {"failure", account.read ? json(nullptr) : json(account.failure)},
        {"medium_bytes", known(account.has_medium_bytes, account.medium_bytes)},
        {"host_bytes", known(account.has_host_bytes, account.host_bytes)},
        {"compression_ratio", account.compression_ratio(ratio) ? json(ratio) : json(nullptr)},
        {"metres_of_tape", known(account.has_metres, account.metres)},
        {"data_sets", known(account.has_data_sets, account.data_sets)},
        {"retries", known(account.has_retries, account.retries)},
        {"medium_passes", known(account.has_passes, account.passes)},
    };
}

json phase_account_json(const tape::PhaseAccount& account) {
    if (!account.known) return nullptr;
    return json{{"metres_per_gb", account.metres_per_gb}, {"repositioning_intervals", account.repositioning}};
}

json outcome_json(const SummaryState& state, Outcome outcome, int exit_status) {
    json result = outcome_result_json(state, outcome, exit_status);
    // The output file or the CDB list could not be written in full.
    result["report_complete"] = !state.channels.report_incomplete;
    return result;
}

json plan_json(const SummaryState& state) {
    // Null until note_plan has stored a plan.
    if (!state.plan_known) return nullptr;
    return json{
        {"blocks_per_command", state.plan.command.blocks_per_command},
        {"total_commands", state.plan.total_commands},
        {"commands_per_interval", state.plan.commands_per_interval},
        {"interval_mb", state.plan.interval_mb},
        {"interval_count", state.plan.interval_count},
    };
}

// Streams the document into file piece by piece through DocumentWriter; returns whether all was
// written, and false on any exception.
bool write_document(const SummaryState& state, std::FILE* file, Outcome outcome, int exit_status) {
    // A break that came while the summary waited for its target (a FIFO's
    // reader) ends the run as a break: the document says so.
    if (scsi::interrupt_requested()) {
        outcome = Outcome::interrupted;
        exit_status = 1;
    }
    try {
        DocumentWriter out(file);
        out.begin('{');
        out.member("program", "zvtape");
        out.member("title", frontend::PROGRAM_TITLE);
        out.member("version", ZV_VERSION);
        out.member("start_time", state.start_time);
        out.member("end_time", iso_time_now());
        out.member("settings", settings_json(state));
        out.member("drive", drive_json(state));
        out.member("plan", plan_json(state));
        out.member("health", health_json(state));
        out.next("iterations");
        out.begin('[');
        for (const IterationRecord& record : state.iterations) {
            out.next();
            out.begin('{');
            out.member("iteration", record.number);
            // Each iteration object shows only the phases it started and the maximum lines it
            // printed.
            if (record.write.started) write_phase(out, "write", record.write, "end_of_medium");
            if (record.read_compare.started) write_phase(out, "read_compare", record.read_compare, "blank_check");
            if (record.rwr.printed) out.member("rwr", maximum_json(record.rwr));
            if (record.ecc.printed) out.member("ecc", maximum_json(record.ecc));
            out.end('}');
        }
        out.end(']');
        // The outcome comes after the iterations and uses the outcome and exit status as changed
        // by a break above.
        out.member("outcome", outcome_json(state, outcome, exit_status));
        out.end('}');
        out.put("\n");
        return out.good();
    } catch (const std::exception&) {
        return false;
    }
}

// Sense key first, then ASC and ASCQ: without a key nothing else is filled, and a pair whose
// standard text is empty leaves the text member empty.
DecodedSense decode_sense(const std::uint8_t* sense, std::size_t length) {
    DecodedSense decoded;
    const scsi::SenseFields fields = scsi::decode_sense(sense, length);
    if (!fields.has_key) return decoded;
    decoded.sense_key = fields.key;
    decoded.sense_key_text = scsi::sense_key_text(fields.key);
    if (!fields.has_code) return decoded;
    decoded.asc = fields.code.asc;
    decoded.ascq = fields.code.ascq;
    std::string described = scsi::additional_sense_text(fields.code);
    if (!described.empty()) decoded.asc_ascq_text = std::move(described);
    return decoded;
}

}  // namespace zv::driver::summary
