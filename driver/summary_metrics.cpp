// The metrics file: a few families of gauges, each a value of the run's
// summary, labelled with the drive.
#include "driver/summary_metrics.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "driver/summary_json.h"
#include "frontend/output/file_target.h"
#include "scsi/session.h"
#include "tape/health.h"
#include "tape/tapealert.h"

namespace zv::driver::summary {

namespace {

// mb_moved counts units of 2^20 bytes, and this turns it back into bytes: 1.5 becomes 1572864
// bytes.
constexpr double BYTES_PER_MB = 1048576.0;

// A label value as the format wants it: backslash, double quote and line
// feed escaped. A drive's fields need not be UTF-8, which the format asks
// for: any other byte outside printable ASCII becomes "?".
std::string label_value(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '"') {
            value += "\\\"";
        } else if (c == '\n') {
            value += "\\n";
        } else if (byte < 0x20 || byte > 0x7E) {
            value += '?';
        } else {
            value += c;
        }
    }
    return value;
}

std::string label(const char* name, std::string_view value) {
    // For example, label("vendor", "A\"B") gives vendor="A\"B" with the quote escaped.
    return std::string(name) + "=\"" + label_value(value) + "\"";
}

// The shortest text that reads back as the same double.
std::string number_text(double value) {
    // NaN and the infinities get the spellings the exposition format uses, which to_chars would
    // not produce.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest round-trip form of a double is well under 40 characters, so to_chars never runs
    // out of room here.
    char text[40];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string number_text(std::uint64_t value) { return std::to_string(value); }

// Builds the exposition text in memory. family must come before its samples, because sample
// repeats the name that family stored last.
class Exposition {
public:
    explicit Exposition(std::string drive_labels) : drive_labels_(std::move(drive_labels)) {}

    // A family's two comment lines; its samples follow.
    void family(const char* name, const char* help) {
        name_ = name;
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" gauge\n");
    }
    // labels: the sample's own, after the drive's ("" for none).
    void sample(const std::string& labels, const std::string& value) {
        // The drive's labels always come first, even when their values are empty, so every sample
        // carries all four.
        text_.append(name_).append("{").append(drive_labels_);
        if (!labels.empty()) text_.append(",").append(labels);
        text_.append("} ").append(value).append("\n");
    }

    const std::string& text() const { return text_; }

private:
    std::string drive_labels_;
    std::string name_;
    std::string text_;
};

// The unit serial number of the health section (after the test, else
// before); empty without "/health".
std::string drive_serial(const HealthRecord& health) {
    // Tries the after section first, then the before one. A section counts only if it is known, it
    // answered, and its serial was read.
    for (const tape::HealthSnapshot* snapshot : {&health.after, &health.before}) {
        const bool known = snapshot == &health.after ? health.after_known : health.before_known;
        if (known && snapshot->answered && snapshot->serial_state == tape::PieceState::read) return snapshot->serial;
    }
    return {};
}

// Bytes and seconds of every interval of one phase, all iterations.
struct PhaseTotals {
    double bytes = 0.0;
    double seconds = 0.0;
};

PhaseTotals phase_totals(const SummaryState& state, bool write) {
    PhaseTotals totals;
    for (const IterationRecord& iteration : state.iterations) {
        // Picks the deque of the requested phase in each iteration.
        for (const IntervalRecord& interval : (write ? iteration.write : iteration.read_compare).intervals) {
            totals.bytes += interval.mb_moved * BYTES_PER_MB;
            totals.seconds += interval.seconds;
        }
    }
    return totals;
}

std::string parameter_labels(const tape::CounterSection& section, const tape::LogParameter& parameter) {
    return label("page", section.json_key) + "," + label("parameter", parameter.json_key);
}

// "/health" with its section after the test: the flags, the counters and
// their growth, the compression ratio.
void add_health(Exposition& out, const HealthRecord& health) {
    const tape::HealthSnapshot& before = health.before;
    const tape::HealthSnapshot& after = health.after;
    // Nothing of "/health" is written when the section after the test is missing or the drive did
    // not answer.
    if (!health.after_known || !after.answered) return;
    if (after.tapealert_state == tape::PieceState::read) {
        // The flag family appears only when a flag is set. The critical gauge is written whenever
        // the flags were read, even when they are all 0.
        if (after.tapealert_flags != 0) {
            out.family("zvtape_tapealert_flag",
                       "TapeAlert flag set after the test (most drives clear a flag once it is read, so these "
                       "came up during the test).");
            tape::for_each_flag(after.tapealert_flags, [&out](unsigned number) {
                const tape::TapeAlertFlag flag = tape::tapealert_flag(number);
                out.sample(label("number", std::to_string(number)) + "," +
                               label("name", flag.name != nullptr ? flag.name : "") + "," +
                               label("severity", tape::severity_name(flag.severity)),
                           "1");
            });
        }
        out.family("zvtape_tapealert_critical", "1 when a critical TapeAlert flag was set after the test.");
        out.sample("", tape::has_critical_flag(after.tapealert_flags) ? "1" : "0");
    }
    bool any = false;
    for (const tape::CounterSection& section : tape::counter_sections()) {
        // The pointer to member picks this section's counter page out of the snapshot.
        const tape::CounterPage& page = after.*section.counters;
        if (page.state != tape::PieceState::read) continue;
        unsigned slot = 0;
        // slot follows the order of log_parameters, which is the order of the page's present and
        // values arrays.
        for (const tape::LogParameter& parameter : tape::log_parameters(section.page)) {
            if (page.present[slot]) {
                // The family header is written at the first present counter, so a family with no
                // sample gets no header.
                if (!any) out.family("zvtape_log_parameter", "A counter of the drive's log pages after the test.");
                any = true;
                out.sample(parameter_labels(section, parameter), number_text(page.values[slot]));
            }
            ++slot;
        }
    }
    const bool before_read = health.before_known && before.answered;
    any = false;
    for (const tape::CounterSection& section : tape::counter_sections()) {
        // Growth needs both readings; without the before reading, the loop stops at once.
        if (!before_read) break;
        unsigned slot = 0;
        for (const tape::LogParameter& parameter : tape::log_parameters(section.page)) {
            std::uint64_t difference = 0;
            // slot advances on every parameter, including those with no difference, so it stays in
            // step with the arrays.
            if (tape::counter_difference(after.*section.counters, before.*section.counters, slot++, difference)) {
                if (!any)
                    out.family("zvtape_log_parameter_difference",
                               "How much a counter of the drive's log pages grew during the test.");
                any = true;
                out.sample(parameter_labels(section, parameter), number_text(difference));
            }
        }
    }
    double ratio = 0.0;
    // The ratio also needs both readings. Its family appears only when compression_ratio reports a
    // value.
    if (before_read && tape::compression_ratio(after, before, ratio)) {
        out.family("zvtape_compression_ratio",
                   "Bytes from the host over bytes to the medium during the test, as the drive counts them.");
        out.sample("", number_text(ratio));
    }
}

}  // namespace

std::string metrics_text(const SummaryState& state, Outcome outcome, int exit_status) {
    const DriveRecord& drive = state.drive;
    // The drive labels are built once. The serial is empty when no health section supplied it.
    Exposition out(label("serial", drive_serial(state.health)) + "," + label("vendor", drive.vendor) + "," +
                   label("product", drive.product) + "," + label("device_node", drive.device_node));

    out.family("zvtape_run_start_timestamp_seconds", "When the run started, in seconds since the epoch.");
    out.sample("", number_text(state.start_epoch_seconds));
    out.family("zvtape_run_duration_seconds", "How long the run took, from the options to the end.");
    // The duration runs to the moment the text is built, not to the end of the iterations.
    out.sample("",
               number_text(std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started).count()));

    // The result is taken from the JSON outcome so that the gauge agrees with the summary. The
    // matching name gets 1 and the other four get 0, so a result outside these five leaves all
    // five at 0.
    const std::string result = outcome_json(state, outcome, exit_status)["result"].get<std::string>();
    out.family("zvtape_run_outcome", "How the run ended: 1 for its result, 0 for the others.");
    for (const char* name : {"completed", "report_incomplete", "failed", "miscompare", "interrupted"})
        out.sample(label("result", name), result == name ? "1" : "0");
    out.family("zvtape_run_exit_status", "The exit status of the run (0: every iteration passed).");
    out.sample("", std::to_string(exit_status));

    // Index 0 is write and 1 is read_compare, in step with phases below.
    const PhaseTotals totals[] = {phase_totals(state, true), phase_totals(state, false)};
    const char* const phases[] = {"write", "read_compare"};
    out.family("zvtape_phase_moved_bytes", "Bytes written, or read and compared, in all iterations.");
    for (int i = 0; i < 2; ++i) out.sample(label("phase", phases[i]), number_text(totals[i].bytes));
    out.family("zvtape_phase_rate_bytes_per_second",
               "Bytes moved over the seconds of the phase's intervals, all iterations; 0 when nothing moved.");
    for (int i = 0; i < 2; ++i) {
        // Zero seconds gives 0 rather than a division by zero. For example, 100 MiB over 50
        // seconds gives 2097152 bytes per second.
        const double rate = totals[i].seconds > 0 ? totals[i].bytes / totals[i].seconds : 0.0;
        out.sample(label("phase", phases[i]), number_text(rate));
    }

    // The health families appear only when the run had health reading turned on.
    if (state.settings.health) add_health(out, state.health);
    return out.text();
}

int write_metrics_file(const SummaryState& state, Outcome outcome, int exit_status) {
    const std::string& file_name = state.settings.prom_file_name;
    // result stays -1 when recording ran out of memory, so the error message below is printed.
    int result = -1;
    // Metrics with holes would mislead more than none.
    if (!state.out_of_memory) {
        try {
            result = frontend::write_file_target(file_name, [&](std::FILE* file) {
                // A break that came while the file waited for its reader.
                const bool interrupted = scsi::interrupt_requested();
                const std::string text =
                    metrics_text(state, interrupted ? Outcome::interrupted : outcome, interrupted ? 1 : exit_status);
                // A short write makes the callback return false.
                return std::fwrite(text.data(), 1, text.size(), file) == text.size();
            });
        } catch (const std::exception&) {
            result = -1;
        }
    }
    if (result != 0) {
        std::fprintf(state.channels.error_console, "ERROR: unable to write metrics file \"%s\"\n", file_name.c_str());
    }
    return result;
}

}  // namespace zv::driver::summary
