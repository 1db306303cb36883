// The run summary's records and the JSON written from them, for the kinds of
// run that end differently: what the run notes comes out where it belongs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/phases.h"
#include "driver/plan.h"
#include "driver/summary.h"
#include "frontend/output/output.h"
#include "tape/dsc_config.h"
#include "tape/settings.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zv::driver::PhaseStatistics;
using zv::driver::TransferPlan;
using zv::driver::summary::Outcome;
using zv::driver::summary::Phase;
using zv::driver::summary::StatusValue;
using zv::driver::summary::Summary;

// Builds the outcome's where object; pass nullptr for a phase or interval the run stood outside
// of.
json where(const json& iteration, const json& phase, const json& interval) {
    return json{{"iteration", iteration}, {"phase", phase}, {"interval", interval}};
}

class SummaryRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh directory, so its summary.json is the only file the run writes
        // there.
        char pattern[] = "/tmp/zv-summary-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // settings_ is changed here, after summary_ was built from it, and the tests expect the
        // summary to write to this name.
        settings_.json_file_name = (dir_ / "summary.json").string();
        // The plan is 32 commands of 64 blocks, 16 commands per interval of 1 MB, and 2 intervals.
        // Every interval below is measured against it.
        plan_.command.blocks_per_command = 64;
        plan_.total_commands = 32;
        plan_.commands_per_interval = 16;
        plan_.interval_mb = 1.0;
        plan_.interval_count = 2;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The run's first steps: start, plan, iteration 1.
    Summary& start() {
        // A run is begun, then planned, then its first iteration is begun; phases and intervals
        // come only after these calls.
        summary_->begin_run();
        summary_->note_plan(plan_);
        summary_->begin_iteration(1);
        return *summary_;
    }
    // One interval of the current phase, 16 commands of 1 MB in 2 s.
    void interval(std::uint32_t number, bool end_reached = false) {
        summary_->begin_interval(number);
        PhaseStatistics statistics;
        // The interval that reaches the end moves 5 of its 16 planned commands, which is 5 × 1 MB
        // / 16 = 0.3125 MB.
        statistics.commands = end_reached ? 5 : 16;
        statistics.seconds = 2.0;
        statistics.amount_mb = end_reached ? 0.3125 : 1.0;
        // 1 MB in 2 s is 1048576 / 2 = 524288 bytes per second, given here as 524.288 in units of
        // 1000 bytes.
        statistics.rate_kb_per_sec = 524.288;
        statistics.end_reached = end_reached;
        summary_->record_interval(plan_, statistics);
    }
    json written(Outcome outcome, int exit_status) {
        // write must return 0. The whole file is then parsed, and json::parse throws if the file
        // is not valid JSON.
        EXPECT_EQ(summary_->write(outcome, exit_status), 0);
        std::ifstream in(settings_.json_file_name);
        std::ostringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }

    fs::path dir_;
    zv::frontend::TestSettings settings_;
    zv::tape::DriveStatusConfig status_config_;
    zv::frontend::OutputChannels channels_;
    TransferPlan plan_;
    // Declared after settings_, status_config_ and channels_, so those are constructed before the
    // Summary built from them. std::optional lets a test build a fresh Summary with emplace.
    std::optional<Summary> summary_{std::in_place, settings_, status_config_, channels_};
};

TEST_F(SummaryRecordsTest, CompletedIterationWithDriveStatusAndVerdicts) {
    std::uint8_t inquiry[96] = {};
    // These bytes give vendor ZENTROVA, product VIRTUAL TAPE and revision 1.00, with the product's
    // trailing spaces dropped, as the expected drive member shows.
    std::memcpy(inquiry + 8, "ZENTROVAVIRTUAL TAPE    1.00", 28);
    start().note_drive(zv::scsi::DriveIdentity(inquiry, sizeof inquiry), "/dev/sg1");
    for (const Phase phase : {Phase::write, Phase::read_compare}) {
        summary_->begin_phase(phase);
        interval(1);
        // Noted after interval 1 was recorded and before interval 2 began, these values land in
        // interval 1's drive_status. Interval 2 gets none, as the checks below show.
        summary_->note_status_value(StatusValue::compression_ratio, 2.0);
        summary_->note_status_value(StatusValue::tape_position, 1234.0);
        interval(2);
        summary_->end_phase();
    }
    // As the expected members show, true selects the rwr record and false the ecc record, and the
    // last argument gives the verdict: 0.5 passed, 12.5 failed.
    summary_->note_maximum(true, 0.5, true);
    summary_->note_maximum(false, 12.5, false);
    const json s = written(Outcome::completed, 0);

    EXPECT_EQ(
        s["drive"],
        (json{{"vendor", "ZENTROVA"}, {"product", "VIRTUAL TAPE"}, {"revision", "1.00"}, {"device_node", "/dev/sg1"}}));
    EXPECT_EQ(s["plan"], (json{{"blocks_per_command", 64},
                               {"total_commands", 32},
                               {"commands_per_interval", 16},
                               {"interval_mb", 1.0},
                               {"interval_count", 2}}));
    // No health snapshot was noted, so health is written as null.
    EXPECT_EQ(s["health"], nullptr);
    ASSERT_EQ(s["iterations"].size(), 1u);
    const json& iteration = s["iterations"][0];
    EXPECT_EQ(iteration["iteration"], 1);
    EXPECT_EQ(iteration["write"]["completed"], true);
    EXPECT_EQ(iteration["write"]["end_of_medium"], false);
    EXPECT_EQ(iteration["read_compare"]["blank_check"], false);
    const json first = iteration["read_compare"]["intervals"][0];
    // The planned values come from the plan (1 MB and 16 commands per interval), and the moved
    // values from the statistics passed in.
    EXPECT_EQ(first, (json{{"interval", 1},
                           {"mb_planned", 1.0},
                           {"mb_moved", 1.0},
                           {"commands_planned", 16},
                           {"commands", 16},
                           {"seconds", 2.0},
                           {"rate_kb_per_sec", 524.288},
                           {"blank_check", false},
                           {"drive_status", {{"compression_ratio", 2.0}, {"tape_position", 1234}}}}));
    // Only the values printed in an interval are there.
    EXPECT_EQ(iteration["read_compare"]["intervals"][1]["drive_status"], json::object());
    EXPECT_EQ(iteration["rwr"], (json{{"max_percentage", 0.5}, {"verdict", "passed"}}));
    EXPECT_EQ(iteration["ecc"], (json{{"max_percentage", 12.5}, {"verdict", "failed"}}));
    EXPECT_EQ(s["outcome"], (json{{"result", "completed"}, {"exit_status", 0}, {"report_complete", true}}));
}

TEST_F(SummaryRecordsTest, WhereTheRunEnded) {
    struct Case {
        const char* name;
        std::function<void(Summary&)> run;
        Outcome outcome;
        json expected;
    };
    const Case cases[] = {
        {"failure at the filemarks: outside any interval",
         [](Summary& s) {
             s.begin_phase(Phase::write);
             // The phase began, but no interval did. So where has no interval, and command is
             // present as null.
             s.note_end_at_filemarks();
         },
         Outcome::failed,
         {{"result", "failed"}, {"exit_status", 1}, {"where", where(1, "write", nullptr)}, {"command", nullptr}}},
        {"miscompare: where the compare found it, not where the run stands",
         [this](Summary& s) {
             s.begin_phase(Phase::read_compare);
             interval(1);
             s.begin_interval(2);
             // 0x200 is written as offset 512. The where object keeps interval 2, where the
             // miscompare was noted, even though end_phase follows.
             s.note_miscompare(3, 0x200);
             s.end_phase();
         },
         Outcome::failed,
         {{"result", "miscompare"},
          {"exit_status", 1},
          {"where", where(1, "read_compare", 2)},
          {"command", 3},
          {"offset", 512}}},
        {"break inside an interval",
         [](Summary& s) {
             s.begin_phase(Phase::write);
             // An interval begun but never recorded is where the break lands, and an interrupted
             // outcome has no command member.
             s.begin_interval(1);
         },
         Outcome::interrupted,
         {{"result", "interrupted"}, {"exit_status", 1}, {"where", where(1, "write", 1)}}},
        {"failure between the phases",
         [this](Summary& s) {
             s.begin_phase(Phase::write);
             interval(1);
             // After end_phase, only the iteration is known, so phase and interval are null.
             s.end_phase();
         },
         Outcome::failed,
         {{"result", "failed"}, {"exit_status", 1}, {"where", where(1, nullptr, nullptr)}, {"command", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Summary, so no record carries over from the case before it.
        summary_.emplace(settings_, status_config_, channels_);
        c.run(start());
        json outcome = c.expected;
        // channels_ is untouched in these cases, so every outcome also reads report_complete true.
        outcome["report_complete"] = true;
        EXPECT_EQ(written(c.outcome, 1)["outcome"], outcome);
    }
}

TEST_F(SummaryRecordsTest, EndOfMediumAtTheFilemarksMarksThePhase) {
    start().begin_phase(Phase::write);
    // Ending at the filemarks with no interval marks the phase as not completed, at the end of the
    // medium and at the filemarks, with an empty interval list.
    summary_->note_end_at_filemarks();
    const json write = written(Outcome::failed, 1)["iterations"][0]["write"];
    EXPECT_EQ(
        write,
        (json{{"completed", false}, {"end_of_medium", true}, {"at_filemarks", true}, {"intervals", json::array()}}));
}

TEST_F(SummaryRecordsTest, EndOfMediumInAnInterval) {
    start().begin_phase(Phase::write);
    interval(1);
    // The second interval reaches the end: the phase shows end_of_medium but not at_filemarks, and
    // the interval shows its 0.3125 MB.
    interval(2, true);
    summary_->end_phase();
    const json write = written(Outcome::completed, 0)["iterations"][0]["write"];
    EXPECT_EQ(write["end_of_medium"], true);
    EXPECT_EQ(write["at_filemarks"], false);
    EXPECT_EQ(write["intervals"][1]["end_of_medium"], true);
    EXPECT_EQ(write["intervals"][1]["mb_moved"], 0.3125);
}

TEST_F(SummaryRecordsTest, IncompleteReportTurnsACompletedRunAround) {
    start();
    // Set after the Summary was built, this turns a completed run into report_incomplete with
    // report_complete false. The exit status of 1 is written as passed.
    channels_.report_incomplete = true;
    EXPECT_EQ(written(Outcome::completed, 1)["outcome"],
              (json{{"result", "report_incomplete"}, {"exit_status", 1}, {"report_complete", false}}));
}

TEST_F(SummaryRecordsTest, WithoutTheOptionNothingIsNotedOrWritten) {
    // With the name cleared after construction, enabled() turns false.
    settings_.json_file_name.clear();
    EXPECT_FALSE(summary_->enabled());
    start().begin_phase(Phase::write);
    interval(1);
    // write still returns 0, and the directory stays empty.
    EXPECT_EQ(summary_->write(Outcome::completed, 0), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SummaryRecordsTest, RefusedTargetIsAnError) {
    // A directory at the summary's name makes the file target refused.
    fs::create_directory(settings_.json_file_name);
    std::FILE* errors = std::tmpfile();
    channels_.error_console = errors;
    start();
    EXPECT_EQ(summary_->write(Outcome::completed, 0), -1);
    // The 256-byte buffer bounds the read; the resize keeps only the bytes fread returned.
    std::string text(256, '\0');
    std::rewind(errors);
    text.resize(std::fread(text.data(), 1, text.size(), errors));
    std::fclose(errors);
    EXPECT_EQ(text, "ERROR: unable to write JSON summary file \"" + settings_.json_file_name + "\"\n");
}

}  // namespace
