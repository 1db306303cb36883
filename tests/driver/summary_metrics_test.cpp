// The metrics file from the summary's records: a drive's fields reach the
// labels escaped as the exposition format wants them, whatever bytes the
// drive sent; and the grammar check the end-to-end tests rely on refuses
// what the format does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "captured_run.h"
#include "driver/phases.h"
#include "driver/plan.h"
#include "driver/summary.h"
#include "exposition_check.h"
#include "frontend/output/output.h"
#include "scsi/identity.h"
#include "tape/dsc_config.h"
#include "tape/health.h"
#include "tape/settings.h"

namespace {

namespace fs = std::filesystem;
using zv::driver::summary::Outcome;
using zv::driver::summary::Phase;
using zv::driver::summary::Summary;

// Wrapping the line in line feeds makes only a whole line match, not the start of a longer one. As
// a consequence, it cannot match the first line of the text.
bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsText, DriveFieldsEscapedAndPrintable) {
    const fs::path directory = zv::test::scratch_directory("metrics_text");
    zv::frontend::TestSettings settings;
    // The metrics file goes in the scratch directory, which is removed at the end of the test.
    settings.prom_file_name = (directory / "tape.prom").string();
    settings.health = true;
    const zv::tape::DriveStatusConfig status_config;
    zv::frontend::OutputChannels channels;
    Summary summary(settings, status_config, channels);
    summary.begin_run();

    // A quote and a backslash in the vendor, a line feed and a byte that is
    // not UTF-8 in the product.
    std::uint8_t inquiry[96] = {};
    // In SCSI inquiry data, bytes 8 to 15 are the vendor, 16 to 31 the product and 32 to 35 the
    // revision. As the expected labels show, trailing spaces are dropped: vendor Q"U\OTE, and a
    // product holding a line feed and the byte 0xE9.
    std::memcpy(inquiry + 8, "Q\"U\\OTE LTO\n\xE9 DRIVE     1.00", 28);
    summary.note_drive(zv::scsi::DriveIdentity(inquiry, sizeof inquiry), "/dev/nst0");
    zv::tape::HealthSnapshot before;
    before.answered = true;
    before.serial_state = zv::tape::PieceState::read;
    // The serial also holds a backslash and a quote, so the serial label must show both escapes.
    before.serial = "SN\\1\"2";
    before.tapealert_state = zv::tape::PieceState::read;
    zv::tape::HealthSnapshot after = before;
    // Flag number n sits at bit n-1, so only flag 20 is set here. It appears in the expected line
    // as number 20, with value 1.
    after.tapealert_flags = std::uint64_t{1} << (20 - 1);
    summary.note_health(before, false);

    zv::driver::TransferPlan plan;
    plan.commands_per_interval = 16;
    plan.interval_mb = 1.0;
    plan.interval_count = 2;
    summary.note_plan(plan);
    summary.begin_iteration(1);
    summary.begin_phase(Phase::write);
    // Two intervals of 16 commands, each 1 MB in 2 s, give the phase totals checked below.
    for (std::uint32_t number = 1; number <= 2; ++number) {
        summary.begin_interval(number);
        zv::driver::PhaseStatistics statistics;
        statistics.commands = 16;
        statistics.amount_mb = 1.0;
        statistics.seconds = 2.0;
        summary.record_interval(plan, statistics);
    }
    summary.end_phase();
    summary.note_health(after, true);
    ASSERT_EQ(summary.write(Outcome::completed, 0), 0);

    const std::string text = zv::test::read_file(directory / "tape.prom");
    // An empty string means the grammar check found nothing to refuse; the text is printed if it
    // did find something.
    EXPECT_EQ(zv::test::exposition_errors(text), "") << text;
    const std::string drive =
        "serial=\"SN\\\\1\\\"2\",vendor=\"Q\\\"U\\\\OTE\",product=\"LTO\\n? DRIVE\",device_node=\"/dev/nst0\"";
    EXPECT_TRUE(
        has_line(text, "zvtape_tapealert_flag{" + drive + ",number=\"20\",name=\"Clean now\",severity=\"critical\"} 1"))
        << text;
    // 2 MB in 4 s of intervals.
    EXPECT_TRUE(has_line(text, "zvtape_phase_moved_bytes{" + drive + ",phase=\"write\"} 2097152")) << text;
    // 2097152 bytes over 4 s is 2097152 / 4 = 524288 bytes per second.
    EXPECT_TRUE(has_line(text, "zvtape_phase_rate_bytes_per_second{" + drive + ",phase=\"write\"} 524288")) << text;
    // The read_compare phase was never begun, yet its rate line is written, with 0.
    EXPECT_TRUE(has_line(text, "zvtape_phase_rate_bytes_per_second{" + drive + ",phase=\"read_compare\"} 0")) << text;
    // Debian's prometheus package has the reference check.
    if (::access("/usr/bin/promtool", X_OK) == 0) {
        // The check runs in the scratch directory so that the relative name tape.prom resolves
        // there; promtool exits with 0 only when it accepts the file.
        const zv::test::CapturedRun check =
            zv::test::run_captured({"/bin/sh", "-c", "/usr/bin/promtool check metrics < tape.prom"}, directory);
        EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    }
    fs::remove_all(directory);
}

TEST(ExpositionCheck, RefusesWhatTheGrammarDoesNot) {
    // Each case pairs a text with a piece of the message the check must give for it.
    struct Case {
        const char* text;
        const char* fault;  // part of the message
    };
    // Each text breaks one rule: a sample before its TYPE, a TYPE twice, a \t escape in HELP and
    // in a label, a series or a label repeated, a label name starting with __, one metric's
    // samples split by another's, a HELP after the samples, a name starting with a digit, a comma
    // decimal, and no final line feed.
    const Case cases[] = {
        {"m 1\n", "without its # TYPE"},
        {"# TYPE m gauge\n# TYPE m gauge\nm 1\n", "second # TYPE"},
        {"# HELP m a\\tb\n# TYPE m gauge\nm 1\n", "bad escape in # HELP"},
        {"# TYPE m gauge\nm{a=\"x\\t\"} 1\n", "bad escape"},
        {"# TYPE m gauge\nm{a=\"x\"} 1\nm{a=\"x\"} 2\n", "series twice"},
        {"# TYPE m gauge\nm{a=\"x\",a=\"y\"} 1\n", "label a twice"},
        {"# TYPE m gauge\nm{__a=\"x\"} 1\n", "bad label name"},
        {"# TYPE a gauge\n# TYPE b gauge\na 1\nb 1\na{x=\"1\"} 2\n", "not together"},
        {"# TYPE m gauge\nm 1\n# HELP m late\n", "after its samples"},
        {"# TYPE 1m gauge\n", "bad metric name"},
        {"# TYPE m gauge\nm 1,5\n", "bad value"},
        {"# TYPE m gauge\nm 1", "no line end"},
    };
    for (const Case& c : cases) {
        const std::string errors = zv::test::exposition_errors(c.text);
        // The expected piece is matched as a substring, so other messages may appear as well.
        EXPECT_NE(errors.find(c.fault), std::string::npos) << c.text << "\n" << errors;
    }
    EXPECT_EQ(zv::test::exposition_errors("# HELP m a \\\\ and\\n\n# TYPE m gauge\nm{a=\"\\\"\\\\\\n\"} -Inf\n"
                                          "m{a=\"b\"} 1.5e+20 1700000000000\n"),
              "");
}

}  // namespace
