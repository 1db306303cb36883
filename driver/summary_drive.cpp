// What the summary says about the drive: its INQUIRY identity and the
// "/health" sections before and after the test, as noted and as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "driver/summary.h"
#include "driver/summary_json.h"
#include "driver/summary_records.h"
#include "driver/summary_stream.h"
#include "tape/health.h"
#include "tape/tapealert.h"

namespace zv::driver::summary {

namespace {

// A counter page's values (or their growth), named as the health section's
// table of log parameters names them for the JSON.
json counters_json(const tape::CounterPage& page, std::uint8_t page_code) {
    // Null unless the page was read; otherwise one member per log parameter in the table's order,
    // the slot counting along so the n-th entry reads the page's n-th value, null where that
    // parameter is not present.
    if (page.state != tape::PieceState::read) return nullptr;
    json counters = json::object();
    unsigned slot = 0;
    for (const tape::LogParameter& parameter : tape::log_parameters(page_code)) {
        counters[parameter.json_key] = page.present[slot] ? json(page.values[slot]) : json(nullptr);
        ++slot;
    }
    return counters;
}

json counter_difference_json(const tape::CounterPage& after, const tape::CounterPage& before, std::uint8_t page_code) {
    // Needs both pages read; counter_difference decides per slot whether a growth is known, and an
    // unknown one becomes null.
    if (after.state != tape::PieceState::read || before.state != tape::PieceState::read) return nullptr;
    json counters = json::object();
    unsigned slot = 0;
    for (const tape::LogParameter& parameter : tape::log_parameters(page_code)) {
        std::uint64_t difference = 0;
        // slot advances inside the call, so each table entry meets the page values at its own
        // position.
        const bool known = tape::counter_difference(after, before, slot++, difference);
        counters[parameter.json_key] = known ? json(difference) : json(nullptr);
    }
    return counters;
}

// What did not add up in the answers of a snapshot, by the member whose
// value it left null.
json malformed_json(const tape::HealthSnapshot& snapshot) {
    // Only a piece whose answer was malformed gets a member, holding its failure text; a snapshot
    // with none gives an empty object.
    json reasons = json::object();
    const auto note = [&reasons](const char* key, tape::PieceState state, const std::string& failure) {
        if (state == tape::PieceState::malformed) reasons[key] = failure;
    };
    note("serial", snapshot.serial_state, snapshot.serial_failure);
    note("block_limits", snapshot.limits_state, snapshot.limits_failure);
    note("log_pages", snapshot.pages_state, snapshot.pages_failure);
    note("tapealert", snapshot.tapealert_state, snapshot.tapealert_failure);
    for (const tape::CounterSection& section : tape::counter_sections()) {
        // Each counter section names, through a pointer to member, which page of the snapshot it
        // covers.
        const tape::CounterPage& page = snapshot.*section.counters;
        note(section.json_key, page.state, page.failure);
    }
    note("compression", snapshot.compression_state, snapshot.compression_failure);
    return reasons;
}

json snapshot_json(const tape::HealthSnapshot& snapshot) {
    json result = json::object();
    result["answered"] = snapshot.answered;
    // A drive that did not answer gets only answered:false and no other member.
    if (!snapshot.answered) return result;
    result["vendor"] = snapshot.vendor;
    result["product"] = snapshot.product;
    result["revision"] = snapshot.revision;
    // Each piece is null unless its state is read; the reason for a malformed one appears under
    // malformed.
    result["serial"] = snapshot.serial_state == tape::PieceState::read ? json(snapshot.serial) : json(nullptr);
    result["block_limits"] = snapshot.limits_state == tape::PieceState::read
                                 ? json{{"min", snapshot.min_block_length}, {"max", snapshot.max_block_length}}
                                 : json(nullptr);
    result["compression"] =
        snapshot.compression_state == tape::PieceState::read
            ? json{{"capable", snapshot.compression_capable}, {"enabled", snapshot.compression_enabled}}
            : json(nullptr);
    result["log_pages"] =
        snapshot.pages_state == tape::PieceState::read ? json(snapshot.supported_pages) : json(nullptr);
    result["tapealert"] =
        snapshot.tapealert_state == tape::PieceState::read ? tapealert_json(snapshot.tapealert_flags) : json(nullptr);
    for (const tape::CounterSection& section : tape::counter_sections())
        result[section.json_key] = counters_json(snapshot.*section.counters, section.page);
    result["malformed"] = malformed_json(snapshot);
    return result;
}

}  // namespace

// One entry per flag set in the mask, in the order for_each_flag gives them; a flag the table has
// no name for shows name null, with its severity name all the same.
json tapealert_json(std::uint64_t flags) {
    json list = json::array();
    tape::for_each_flag(flags, [&list](unsigned number) {
        const tape::TapeAlertFlag flag = tape::tapealert_flag(number);
        list.push_back({{"flag", number},
                        {"name", flag.name != nullptr ? json(flag.name) : json(nullptr)},
                        {"severity", tape::severity_name(flag.severity)}});
    });
    return list;
}

// The command layer keeps the failed command itself; the port needs no watching.
void Summary::note_drive(const scsi::DriveIdentity& identity, const std::string& device_node) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    guarded(state, [&] {
        DriveRecord& drive = state.drive;
        // Vendor, product and revision are stored with trailing blanks trimmed off the INQUIRY
        // fields.
        drive.vendor = identity.vendor().right_trimmed();
        drive.product = identity.product().right_trimmed();
        drive.revision = identity.revision().right_trimmed();
        drive.device_node = device_node;
        drive.known = true;
    });
}

void Summary::note_health(const tape::HealthSnapshot& snapshot, bool after_test) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    guarded(state, [&] {
        (after_test ? state.health.after : state.health.before) = snapshot;
        (after_test ? state.health.after_known : state.health.before_known) = true;
    });
    // Only the snapshot after the test sends its TapeAlert flags to the stream.
    if (after_test) stream_tapealert(state);
}

json drive_json(const SummaryState& state) {
    const DriveRecord& drive = state.drive;
    // Null until note_drive; an empty device node shows as null.
    if (!drive.known) return nullptr;
    return json{{"vendor", drive.vendor},
                {"product", drive.product},
                {"revision", drive.revision},
                {"device_node", drive.device_node.empty() ? json(nullptr) : json(drive.device_node)}};
}

json health_json(const SummaryState& state) {
    const HealthRecord& health = state.health;
    // Without the before-test snapshot the whole section is null, even if one after the test was
    // noted.
    if (!health.before_known) return nullptr;
    const tape::HealthSnapshot& before = health.before;
    const tape::HealthSnapshot& after = health.after;
    json result = json::object();
    result["before"] = snapshot_json(before);
    result["after"] = health.after_known ? snapshot_json(after) : json(nullptr);
    json difference = nullptr;
    // Growth is worked out only when both snapshots exist and the drive answered both times;
    // otherwise difference stays null.
    if (health.after_known && before.answered && after.answered) {
        difference = json::object();
        for (const tape::CounterSection& section : tape::counter_sections())
            difference[section.json_key] =
                counter_difference_json(after.*section.counters, before.*section.counters, section.page);
        double ratio = 0.0;
        // compression_ratio and capacity_used answer through out parameters; when they return
        // false the member is null. native_mb is filled too but not written.
        difference["compression_ratio"] = tape::compression_ratio(after, before, ratio) ? json(ratio) : json(nullptr);
        std::uint64_t used_mb = 0;
        std::uint64_t native_mb = 0;
        difference["cartridge_used_mb"] =
            tape::capacity_used(after, before, used_mb, native_mb) ? json(used_mb) : json(nullptr);
    }
    result["difference"] = std::move(difference);
    // Most drives clear the flags when they are read: those after the test
    // were raised during it.
    result["critical_flag_after"] = health.after_known && after.answered &&
                                    after.tapealert_state == tape::PieceState::read &&
                                    tape::has_critical_flag(after.tapealert_flags);
    return result;
}

}  // namespace zv::driver::summary
