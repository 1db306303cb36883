// The JSON run summary. The run only fills plain records here, one small
// record per interval; after the clean-up the document is written a piece at
// a time, so no more than one interval's JSON exists at once.
// nlohmann::json does the escaping and UTF-8 handling; its exceptions stay
// inside this file.
#include "driver/summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <scsi/sg_lib.h>

#include "driver/phases.h"
#include "driver/plan.h"
#include "frontend/help.h"
#include "frontend/options.h"
#include "frontend/output.h"
#include "scsi/sense.h"
#include "scsi/session.h"
#include "tape/dsc_config.h"
#include "tape/health.h"
#include "tape/tapealert.h"

namespace zv::driver::summary {

namespace {

// Keys stay in the order written, so the document reads top-down.
using json = nlohmann::ordered_json;

constexpr int STATUS_VALUE_COUNT = 6;
const char* const STATUS_VALUE_NAMES[STATUS_VALUE_COUNT] = {
    "compression_ratio", "rwr_percentage",           "ecc_percentage",
    "tape_position",     "read_write_retry_counter", "tracking_retry_counter",
};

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
};

struct PhaseRecord {
    bool started = false;
    bool completed = false;
    bool end_at_filemarks = false;
    // A deque grows by blocks: no doubling, no copy of all records so far.
    std::deque<IntervalRecord> intervals;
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

}  // namespace

struct Summary::State {
    State(const frontend::TestSettings& settings, const tape::DriveStatusConfig& status_config,
          frontend::OutputChannels& channels)
        : settings(settings), status_config(status_config), channels(channels) {}
    const frontend::TestSettings& settings;
    const tape::DriveStatusConfig& status_config;
    frontend::OutputChannels& channels;
    std::string start_time;
    bool drive_known = false;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string device_node;  // empty: none (the virtual bus)
    bool plan_known = false;
    TransferPlan plan;
    std::vector<IterationRecord> iterations;
    Position position;
    MiscompareRecord miscompare;
    CapturedCommand captured;
    // "/health": the sections before and after the test, as read.
    bool health_before_known = false;
    bool health_after_known = false;
    tape::HealthSnapshot health_before;
    tape::HealthSnapshot health_after;
    // Set when recording ran out of memory: the run goes on, and the summary
    // is then reported as not written.
    bool out_of_memory = false;
};

namespace {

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
std::string iso_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    // strftime gives +hhmm; the extended form wants +hh:mm.
    const std::size_t length = std::strlen(text);
    if (length < 5) return text;
    return std::string(text, length - 2) + ':' + std::string(text + length - 2, 2);
}

// An INQUIRY field as text: up to its first zero byte, trailing blanks off.
std::string inquiry_text(const std::uint8_t* data, std::size_t offset, std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < width && data[offset + i] != 0; ++i) text += static_cast<char>(data[offset + i]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

IterationRecord* current_iteration(SummaryState& state) {
    if (state.iterations.empty() || state.position.iteration == 0) return nullptr;
    return &state.iterations.back();
}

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

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::write: return "write";
    case Phase::read_compare: return "read_compare";
    case Phase::none: break;
    }
    return nullptr;
}

json optional_text(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json settings_json(SummaryState& state) {
    const frontend::TestSettings& settings = state.settings;
    const char* pattern = "null";
    if (settings.data_pattern == frontend::PATTERN_RANDOM) pattern = "random";
    if (settings.data_pattern == frontend::PATTERN_USER_FILE) pattern = "user_file";
    return json{
        {"output_file", settings.output_file_name},
        {"output_file_mode", settings.output_file_mode == "ab" ? "append" : "create"},
        {"cdb_list_file", settings.cdb_list_enabled ? json(settings.cdb_list_file_name) : json(nullptr)},
        {"data_pattern", pattern},
        {"random_repeat", settings.random_repeat},
        {"pattern_file",
         settings.data_pattern == frontend::PATTERN_USER_FILE ? json(settings.pattern_file_name) : json(nullptr)},
        {"host_adapter", settings.host_adapter_number},
        {"bus", settings.bus_number},
        {"target_id", settings.target_id},
        {"lun", settings.lun},
        {"density_code", settings.density_code},
        {"iterations", settings.iterations},
        {"data_amount_mb", settings.data_amount_mb},
        {"status_interval_mb", settings.status_interval_given ? json(settings.status_interval_mb) : json(nullptr)},
        {"logical_block_size", settings.logical_block_size},
        {"block_size_from_mode_sense", settings.block_size_from_mode_sense},
        {"max_transfer_length", settings.max_transfer_length},
        {"drive_status_config_loaded", state.status_config.loaded},
        {"dsc_delay_ms", settings.dsc_delay},
        {"unload_reload", settings.unload_reload},
        {"virtual_bus_file", optional_text(settings.vbus_file_name)},
        {"device_path", optional_text(settings.device_path)},
        {"dump_bytes", settings.dump_bytes == 0 ? json(nullptr) : json(settings.dump_bytes)},
    };
}

json interval_json(const IntervalRecord& interval, const char* end_name) {
    json status = json::object();
    for (int i = 0; i < STATUS_VALUE_COUNT; ++i) {
        if (!interval.status_printed[i]) continue;
        // Position and retry counters are whole numbers; the rest are ratios.
        if (i >= static_cast<int>(StatusValue::tape_position)) {
            status[STATUS_VALUE_NAMES[i]] = static_cast<std::uint64_t>(interval.status[i]);
        } else {
            status[STATUS_VALUE_NAMES[i]] = interval.status[i];
        }
    }
    return json{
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
}

json maximum_json(const Maximum& maximum) {
    return json{{"max_percentage", maximum.value}, {"verdict", maximum.passed ? "passed" : "failed"}};
}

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

json failed_command_json(SummaryState& state) {
    const CapturedCommand& command = state.captured;
    if (!command.captured || !command.failed) return nullptr;
    json cdb = nullptr;
    if (command.cdb_known) cdb = std::vector<std::uint8_t>(command.cdb, command.cdb + command.cdb_length);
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

json outcome_result_json(SummaryState& state, Outcome outcome, int exit_status) {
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

json outcome_json(SummaryState& state, Outcome outcome, int exit_status) {
    json result = outcome_result_json(state, outcome, exit_status);
    // The output file or the CDB list could not be written in full.
    result["report_complete"] = !state.channels.report_incomplete;
    return result;
}

json drive_json(SummaryState& state) {
    if (!state.drive_known) return nullptr;
    return json{{"vendor", state.vendor},
                {"product", state.product},
                {"revision", state.revision},
                {"device_node", state.device_node.empty() ? json(nullptr) : json(state.device_node)}};
}

// ---- "/health" ------------------------------------------------------------

constexpr const char* ERROR_COUNTER_KEYS[tape::CounterPage::PARAMETERS] = {
    "corrected_no_delay", "corrected_with_delay", "rewritten_or_reread", "total_corrected",
    "correction_runs",    "bytes_processed",      "uncorrected",
};
constexpr const char* SEQUENTIAL_KEYS[4] = {"bytes_from_host", "bytes_to_medium", "bytes_from_medium", "bytes_to_host"};

template <std::size_t N>
json counters_json(const tape::CounterPage& page, const char* const (&keys)[N]) {
    if (page.state != tape::PieceState::read) return nullptr;
    json counters = json::object();
    for (std::size_t code = 0; code < N; ++code)
        counters[keys[code]] = page.present[code] ? json(page.values[code]) : json(nullptr);
    return counters;
}

template <std::size_t N>
json counter_difference_json(const tape::CounterPage& after, const tape::CounterPage& before,
                             const char* const (&keys)[N]) {
    if (after.state != tape::PieceState::read || before.state != tape::PieceState::read) return nullptr;
    json counters = json::object();
    for (std::size_t code = 0; code < N; ++code) {
        std::uint64_t difference = 0;
        const bool known = tape::counter_difference(after, before, static_cast<unsigned>(code), difference);
        counters[keys[code]] = known ? json(difference) : json(nullptr);
    }
    return counters;
}

// What did not add up in the answers of a snapshot, by the member whose
// value it left null.
json malformed_json(const tape::HealthSnapshot& snapshot) {
    json reasons = json::object();
    const auto note = [&reasons](const char* key, tape::PieceState state, const std::string& failure) {
        if (state == tape::PieceState::malformed) reasons[key] = failure;
    };
    note("serial", snapshot.serial_state, snapshot.serial_failure);
    note("block_limits", snapshot.limits_state, snapshot.limits_failure);
    note("log_pages", snapshot.pages_state, snapshot.pages_failure);
    note("tapealert", snapshot.tapealert_state, snapshot.tapealert_failure);
    note("write_errors", snapshot.write_errors.state, snapshot.write_errors.failure);
    note("read_errors", snapshot.read_errors.state, snapshot.read_errors.failure);
    note("sequential", snapshot.sequential.state, snapshot.sequential.failure);
    return reasons;
}

json snapshot_json(const tape::HealthSnapshot& snapshot) {
    json result = json::object();
    result["answered"] = snapshot.answered;
    if (!snapshot.answered) return result;
    result["vendor"] = snapshot.vendor;
    result["product"] = snapshot.product;
    result["revision"] = snapshot.revision;
    result["serial"] = snapshot.serial_state == tape::PieceState::read ? json(snapshot.serial) : json(nullptr);
    result["block_limits"] = snapshot.limits_state == tape::PieceState::read
                                 ? json{{"min", snapshot.min_block_length}, {"max", snapshot.max_block_length}}
                                 : json(nullptr);
    result["log_pages"] =
        snapshot.pages_state == tape::PieceState::read ? json(snapshot.supported_pages) : json(nullptr);
    json flags = nullptr;
    if (snapshot.tapealert_state == tape::PieceState::read) {
        flags = json::array();
        for (unsigned number = 1; number <= tape::TAPEALERT_FLAG_COUNT; ++number) {
            if ((snapshot.tapealert_flags & (std::uint64_t{1} << (number - 1))) == 0) continue;
            const tape::TapeAlertFlag flag = tape::tapealert_flag(number);
            flags.push_back({{"flag", number},
                             {"name", flag.name != nullptr ? json(flag.name) : json(nullptr)},
                             {"severity", tape::severity_name(flag.severity)}});
        }
    }
    result["tapealert"] = std::move(flags);
    result["write_errors"] = counters_json(snapshot.write_errors, ERROR_COUNTER_KEYS);
    result["read_errors"] = counters_json(snapshot.read_errors, ERROR_COUNTER_KEYS);
    result["sequential"] = counters_json(snapshot.sequential, SEQUENTIAL_KEYS);
    result["malformed"] = malformed_json(snapshot);
    return result;
}

json health_json(SummaryState& state) {
    if (!state.health_before_known) return nullptr;
    const tape::HealthSnapshot& before = state.health_before;
    const tape::HealthSnapshot& after = state.health_after;
    json result = json::object();
    result["before"] = snapshot_json(before);
    result["after"] = state.health_after_known ? snapshot_json(after) : json(nullptr);
    json difference = nullptr;
    if (state.health_after_known && before.answered && after.answered) {
        difference = json::object();
        difference["write_errors"] =
            counter_difference_json(after.write_errors, before.write_errors, ERROR_COUNTER_KEYS);
        difference["read_errors"] = counter_difference_json(after.read_errors, before.read_errors, ERROR_COUNTER_KEYS);
        difference["sequential"] = counter_difference_json(after.sequential, before.sequential, SEQUENTIAL_KEYS);
        double ratio = 0.0;
        difference["compression_ratio"] = tape::compression_ratio(after, before, ratio) ? json(ratio) : json(nullptr);
    }
    result["difference"] = std::move(difference);
    // Most drives clear the flags when they are read: those after the test
    // were raised during it.
    result["critical_flag_after"] = state.health_after_known && after.answered &&
                                    after.tapealert_state == tape::PieceState::read &&
                                    tape::has_critical_flag(after.tapealert_flags);
    return result;
}

json plan_json(SummaryState& state) {
    if (!state.plan_known) return nullptr;
    return json{
        {"blocks_per_command", state.plan.blocks_per_command},
        {"total_commands", state.plan.total_commands},
        {"commands_per_interval", state.plan.commands_per_interval},
        {"interval_mb", state.plan.interval_mb},
        {"interval_count", state.plan.interval_count},
    };
}

// Writes JSON laid out as json::dump(2) lays out one whole document, but a
// piece at a time: containers are opened and closed here, the values in them
// are dumped one by one.
class DocumentWriter {
public:
    explicit DocumentWriter(std::FILE* file) : file_(file) {}

    bool good() const { return good_; }

    void begin(char bracket) {
        put(std::string_view(&bracket, 1));
        empty_.push_back(true);
    }
    void end(char bracket) {
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) {
            put("\n");
            indent();
        }
        put(std::string_view(&bracket, 1));
    }
    // Starts the next member of an object (with its key) or element of an
    // array (key null).
    void next(const char* key = nullptr) {
        put(empty_.back() ? "\n" : ",\n");
        empty_.back() = false;
        indent();
        if (key == nullptr) return;
        put("\"");
        put(key);
        put("\": ");
    }
    void member(const char* key, const json& value) {
        next(key);
        put_value(value);
    }
    void element(const json& value) {
        next();
        put_value(value);
    }
    void put(std::string_view text) { good_ = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && good_; }

private:
    void put_value(const json& value) {
        // Names and INQUIRY fields may hold bytes that are not UTF-8: they
        // become U+FFFD instead of failing the whole summary.
        const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
        // Its lines after the first move right by the depth it stands at
        // (a newline inside a string is escaped, so every one is a line end).
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            put(std::string_view(text).substr(start, end + 1 - start));
            indent();
        }
        put(std::string_view(text).substr(start));
    }
    void indent() {
        for (std::size_t i = 0; i < empty_.size(); ++i) put("  ");
    }

    std::FILE* file_;
    bool good_ = true;
    std::vector<bool> empty_;  // per open container: nothing in it yet
};

// A phase that ended at end of medium (write) or blank check (read/compare),
// in an interval or already at the filemarks, carries end_name true.
void write_phase(DocumentWriter& out, const char* key, const PhaseRecord& phase, const char* end_name) {
    bool end_reached = phase.end_at_filemarks;
    for (const IntervalRecord& interval : phase.intervals) end_reached = end_reached || interval.end_reached;
    out.next(key);
    out.begin('{');
    out.member("completed", phase.completed);
    out.member(end_name, end_reached);
    out.member("at_filemarks", phase.end_at_filemarks);
    out.next("intervals");
    out.begin('[');
    for (const IntervalRecord& interval : phase.intervals) out.element(interval_json(interval, end_name));
    out.end(']');
    out.end('}');
}

// False after an error of the stream or an exception (out of memory).
bool write_document(SummaryState& state, std::FILE* file, Outcome outcome, int exit_status) {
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
            if (record.write.started) write_phase(out, "write", record.write, "end_of_medium");
            if (record.read_compare.started) write_phase(out, "read_compare", record.read_compare, "blank_check");
            if (record.rwr.printed) out.member("rwr", maximum_json(record.rwr));
            if (record.ecc.printed) out.member("ecc", maximum_json(record.ecc));
            out.end('}');
        }
        out.end(']');
        out.member("outcome", outcome_json(state, outcome, exit_status));
        out.end('}');
        out.put("\n");
        return out.good();
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Where the summary goes -------------------------------------------------
//
// A regular file, or a name where nothing is yet, gets the summary through a
// temporary file beside it and a rename, so a reader sees all of it or none.
// A symbolic link is followed and its target renamed onto: the link stays.
// A character device, FIFO or socket is written directly, once the document
// is complete to write. Nothing else is ever replaced: a directory or a block
// device is refused.

enum class TargetKind { refused, file, stream };

struct Target {
    TargetKind kind = TargetKind::refused;
    std::string path;         // the file to rename onto, or the stream to open
    bool exists = false;      // file: one is there, whose mode the summary keeps
    struct stat status {};    // of what is there
    int own_descriptor = -1;  // stream: a descriptor of this process open on it
};

// Opening a FIFO for writing waits for its reader. One that never comes must
// not hold the program forever, not even after a Ctrl-C (SIGINT is ignored
// while a break is handled).
constexpr auto FIFO_READER_WAIT = std::chrono::seconds(10);

// Enough for every chain of links the kernel itself would follow.
constexpr int MAX_LINKS = 40;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// /proc's links (behind /dev/stdout and /dev/fd/N) name open files, not
// paths: what readlink gives there may be "pipe:[1234]", or a file whose
// name another process's descriptor still holds.
bool inside_proc(const std::string& path) {
    const std::string directory = directory_of(path);
    struct statfs filesystem {};
    return ::statfs(directory.empty() ? "." : directory.c_str(), &filesystem) == 0 &&
           filesystem.f_type == PROC_SUPER_MAGIC;
}

bool read_link(const std::string& path, std::string& link) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            link.assign(buffer.data(), static_cast<std::size_t>(length));
            return !link.empty();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The process's own descriptor open for writing on that file, -1 if it has
// none: standard output may be a socket, which cannot be opened again by its
// name. (Standard input may be the same terminal or pipe, read-only.)
int own_descriptor_on(const struct stat& file) {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(directory)) continue;
        struct stat open_file {};
        const int access = ::fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE;
        if ((access == O_WRONLY || access == O_RDWR) && ::fstat(static_cast<int>(fd), &open_file) == 0 &&
            open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(directory);
    return found;
}

bool is_stream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

Target find_target(const std::string& name) {
    Target target;
    std::string path = name;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Nothing there yet, also at the end of a dangling link: a new file.
            if (errno == ENOENT) {
                target.kind = TargetKind::file;
                target.path = path;
            }
            return target;
        }
        target.path = path;
        target.status = status;
        if (S_ISLNK(status.st_mode) && inside_proc(path)) {
            // An open file: written where it stands, never renamed onto.
            if (::stat(path.c_str(), &target.status) != 0) return target;
            const mode_t mode = target.status.st_mode;
            if (is_stream(mode) || S_ISREG(mode)) {
                target.kind = TargetKind::stream;
                target.own_descriptor = own_descriptor_on(target.status);
            }
            return target;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string link;
            if (!read_link(path, link)) return target;
            if (link[0] == '/') {
                path = link;
            } else {
                path = directory_of(path).append(link);
            }
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            target.kind = TargetKind::file;
            target.exists = true;
        } else if (is_stream(status.st_mode)) {
            target.kind = TargetKind::stream;
        }
        return target;
    }
    return target;  // a loop of links
}

// A name in the directory that fits whatever the summary's own name is.
int create_temporary(const std::string& directory, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = directory + ".zvtape-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // The umask's mode, as for any file the program creates.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int write_file(SummaryState& state, const Target& target, Outcome outcome, int exit_status) {
    // Beside the summary, so the rename cannot cross file systems.
    std::string temporary;
    const int fd = create_temporary(directory_of(target.path), temporary);
    if (fd < 0) return -1;
    if (target.exists) {
        // The rename puts a new file in place of the old one: it keeps the
        // old one's mode, and its owner and group where that is allowed.
        if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
            // Not allowed: the file is this user's, as a new one would be.
        }
        ::fchmod(fd, target.status.st_mode & 0777);
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    bool good = write_document(state, file, outcome, exit_status);
    good = std::fflush(file) == 0 && good;
    good = ::fsync(::fileno(file)) == 0 && good;
    good = std::fclose(file) == 0 && good;
    if (good && std::rename(temporary.c_str(), target.path.c_str()) == 0) return 0;
    ::unlink(temporary.c_str());
    return -1;
}

int open_fifo(const std::string& path) {
    // Without a reader a non-blocking open fails at once, so the wait has an end.
    const auto deadline = std::chrono::steady_clock::now() + FIFO_READER_WAIT;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // A reader that is slow to take it all is waited for.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

int open_stream(const Target& target) {
    if (target.own_descriptor >= 0) return ::fcntl(target.own_descriptor, F_DUPFD_CLOEXEC, 0);
    const mode_t mode = target.status.st_mode;
    if (S_ISFIFO(mode)) return open_fifo(target.path);
    if (S_ISSOCK(mode)) return connect_socket(target.path);
    // A character device; or a regular file that another process has open,
    // named by its /proc link: the summary goes after what is there.
    return ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(mode) ? O_APPEND : 0));
}

int write_stream(SummaryState& state, const Target& target, Outcome outcome, int exit_status) {
    // What the program wrote before (its console on standard output) goes first.
    std::fflush(nullptr);
    const int fd = open_stream(target);
    if (fd < 0) return -1;
    // A reader that goes away gives a failed write, not the end of the program.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    bool good = false;
    if (std::FILE* file = ::fdopen(fd, "wb")) {
        // A summary of ordinary size goes out in one write.
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
        good = write_document(state, file, outcome, exit_status);
        good = std::fclose(file) == 0 && good;
    } else {
        ::close(fd);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    return good ? 0 : -1;
}

}  // namespace

DecodedSense decode_sense(const std::uint8_t* sense, std::size_t length) {
    DecodedSense decoded;
    const scsi::SenseFields fields = scsi::decode_sense(sense, length);
    if (!fields.has_key) return decoded;
    char text[256];
    decoded.sense_key = fields.key;
    decoded.sense_key_text = sg_get_sense_key_str(fields.key, sizeof text, text);
    if (!fields.has_code) return decoded;
    decoded.asc = fields.code.asc;
    decoded.ascq = fields.code.ascq;
    std::string described = scsi::additional_sense_text(fields.code);
    if (!described.empty()) decoded.asc_ascq_text = std::move(described);
    return decoded;
}

Summary::Summary(const frontend::TestSettings& settings, const tape::DriveStatusConfig& status_config,
                 frontend::OutputChannels& channels)
    : state_(std::make_unique<State>(settings, status_config, channels)) {}

Summary::~Summary() = default;

bool Summary::enabled() const { return !state_->settings.json_file_name.empty() && !state_->out_of_memory; }

void Summary::begin_run() {
    if (!enabled()) return;
    SummaryState& state = *state_;
    guarded(state, [&] { state.start_time = iso_time_now(); });
}

// The command layer keeps the failed command itself; the port needs no watching.
void Summary::note_drive(const std::uint8_t* inquiry_data, const std::string& device_node) {
    if (!enabled() || inquiry_data == nullptr) return;
    SummaryState& state = *state_;
    guarded(state, [&] {
        state.vendor = inquiry_text(inquiry_data, 8, 8);
        state.product = inquiry_text(inquiry_data, 16, 16);
        state.revision = inquiry_text(inquiry_data, 32, 4);
        state.device_node = device_node;
        state.drive_known = true;
    });
}

void Summary::note_health(const tape::HealthSnapshot& snapshot, bool after_test) {
    if (!enabled()) return;
    SummaryState& state = *state_;
    guarded(state, [&] {
        (after_test ? state.health_after : state.health_before) = snapshot;
        (after_test ? state.health_after_known : state.health_before_known) = true;
    });
}

void Summary::note_plan(const TransferPlan& plan) {
    if (!enabled()) return;
    state_->plan_known = true;
    state_->plan = plan;
}

void Summary::begin_iteration(unsigned number) {
    if (!enabled()) return;
    SummaryState& state = *state_;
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
    state.position.phase = phase;
    state.position.interval = 0;
    if (PhaseRecord* record = current_phase(state)) record->started = true;
}

void Summary::end_phase() {
    if (!enabled()) return;
    SummaryState& state = *state_;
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
    guarded(state, [&] { record->intervals.push_back(interval); });
}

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
    Maximum& record = rwr ? iteration->rwr : iteration->ecc;
    record = Maximum{true, maximum, passed};
}

void Summary::note_miscompare(std::uint32_t command, std::uint32_t offset) {
    if (!enabled()) return;
    state_->miscompare = MiscompareRecord{true, state_->position, command, offset};
}

void Summary::capture_last_command(const scsi::Session* session) {
    if (!enabled() || session == nullptr) return;
    SummaryState& state = *state_;
    CapturedCommand& captured = state.captured;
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
    guarded(state, [&] { captured.sense.assign(failed.sense, failed.sense + failed.outcome.sense_length); });
}

int Summary::write(Outcome outcome, int exit_status) {
    SummaryState& state = *state_;
    const std::string& file_name = state.settings.json_file_name;
    if (file_name.empty()) return 0;
    int result = -1;
    // A summary with holes would mislead more than none.
    if (!state.out_of_memory) {
        try {
            const Target target = find_target(file_name);
            if (target.kind == TargetKind::file) result = write_file(state, target, outcome, exit_status);
            if (target.kind == TargetKind::stream) result = write_stream(state, target, outcome, exit_status);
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

}  // namespace zv::driver::summary
