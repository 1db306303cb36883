// "/comp": the drive's data compression set through mode page 0Fh, checked,
// and put back; the bytes sent, the drive's refusals, and the restore after
// a break.
#include <csignal>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "tape/drive.h"
#include "tape/drive_mode.h"
#include "tape/settings.h"

namespace zv::test {
namespace {

constexpr std::uint8_t OP_MODE_SELECT = 0x15;
constexpr std::uint8_t OP_MODE_SENSE = 0x1A;

const Bytes MODE_SENSE_0F = {0x1A, 0x00, 0x0F, 0x00, 0xFF, 0x00};
const Bytes MODE_SELECT_PF = {0x15, 0x10, 0x00, 0x00, 0x14, 0x00};

// A MODE SENSE answer as a drive gives it: medium type 35h, write protected
// and buffered (90h), a block descriptor, then page 0Fh with PS set, DCC,
// DDE and the algorithm 03h, and byte 2's DCE as asked.
Bytes sensed_page(bool enabled, std::uint8_t dcc = 0x40) {
    Bytes answer = {0x1B, 0x35, 0x90, 0x08, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
    const Bytes page = {0x8F, 0x0E, static_cast<std::uint8_t>((enabled ? 0x80 : 0x00) | dcc),
                        0x80, 0x00, 0x00,
                        0x00, 0x03, 0x00,
                        0x00, 0x00, 0x03,
                        0x00, 0x00, 0x00,
                        0x00};
    answer.insert(answer.end(), page.begin(), page.end());
    return answer;
}

// The list MODE SELECT must send: mode data length 0, medium type 0, the
// write-protect bit clear (buffered mode kept), no block descriptor, and the
// page as the drive gave it with PS clear and DCE as asked.
Bytes selected_page(bool enabled) {
    return {0x00, 0x00, 0x10, 0x00, 0x0F, 0x0E, static_cast<std::uint8_t>((enabled ? 0x80 : 0x00) | 0x40),
            0x80, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
            0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
}

const Bytes ILLEGAL_CDB = fixed_sense(0x05, 0x24, 0x00);

class CompressionTest : public OneDriveTest {
protected:
    frontend::TestSettings settings;
    tape::Drive drive{session, settings};
    tape::CompressionRestore restore;

    void TearDown() override {
        scsi::end_break_handling();
        scsi::clear_interrupt();
    }

    // The CDBs sent, and the data of the MODE SELECTs among them.
    std::vector<Bytes> cdbs() const {
        std::vector<Bytes> result;
        for (const SentCommand& sent : port.sent) result.push_back(sent.cdb);
        return result;
    }
    std::vector<Bytes> selected_lists() const {
        std::vector<Bytes> result;
        for (const SentCommand& sent : port.sent)
            if (sent.cdb[0] == OP_MODE_SELECT) result.push_back(sent.data_out);
        return result;
    }
};

// Turned on and off from the other setting: the CDBs and lists byte for
// byte, the line of the report, and the restore of the drive's own setting.
TEST_F(CompressionTest, SetsChecksAndRestoresTheBit) {
    for (const bool enable : {true, false}) {
        SCOPED_TRACE(enable ? "on" : "off");
        port.sent.clear();
        port.answers = {good(OP_MODE_SENSE, sensed_page(!enable)), good(OP_MODE_SELECT),
                        good(OP_MODE_SENSE, sensed_page(enable)), good(OP_MODE_SELECT)};
        port.answers_taken = 0;
        std::fclose(console);
        console = std::tmpfile();
        channels.console = console;
        restore = {};

        EXPECT_EQ(tape::set_compression(drive, enable, restore), 0);
        EXPECT_TRUE(restore.pending);
        EXPECT_EQ(cdbs(), (std::vector<Bytes>{MODE_SENSE_0F, MODE_SELECT_PF, MODE_SENSE_0F}));
        EXPECT_EQ(selected_lists(), std::vector<Bytes>{selected_page(enable)});

        tape::restore_compression(drive, restore);
        EXPECT_FALSE(restore.pending);
        EXPECT_EQ(cdbs(), (std::vector<Bytes>{MODE_SENSE_0F, MODE_SELECT_PF, MODE_SENSE_0F, MODE_SELECT_PF}));
        EXPECT_EQ(selected_lists(), (std::vector<Bytes>{selected_page(enable), selected_page(!enable)}));
        // Once only.
        tape::restore_compression(drive, restore);
        EXPECT_EQ(port.sent.size(), 4u);
        EXPECT_EQ(stream_text(console), enable ? "setting data compression on (the drive had it off)\r\n"
                                                 "restoring the drive's data compression (off)\r\n"
                                               : "setting data compression off (the drive had it on)\r\n"
                                                 "restoring the drive's data compression (on)\r\n");
    }
    EXPECT_FALSE(session.failed_command().recorded);
}

// A drive that already has the setting is left alone: no MODE SELECT (some
// drives refuse any of the page), nothing to put back. A drive that cannot
// compress has compression off.
TEST_F(CompressionTest, SettingTheDriveAlreadyHasIsKept) {
    for (const bool enable : {true, false}) {
        SCOPED_TRACE(enable ? "on" : "off");
        port.sent.clear();
        port.answers = {good(OP_MODE_SENSE, sensed_page(enable, enable ? 0x40 : 0x00))};
        port.answers_taken = 0;
        std::fclose(console);
        console = std::tmpfile();
        channels.console = console;
        EXPECT_EQ(tape::set_compression(drive, enable, restore), 0);
        EXPECT_FALSE(restore.pending);
        tape::restore_compression(drive, restore);
        EXPECT_EQ(cdbs(), std::vector<Bytes>{MODE_SENSE_0F});
        EXPECT_EQ(stream_text(console), enable ? "keeping data compression on (the drive has it on)\r\n"
                                               : "keeping data compression off (the drive has it off)\r\n");
    }
}

struct RefusalCase {
    const char* name;
    bool enable;
    std::vector<Answer> answers;
    std::size_t commands;  // sent
    bool pending;          // a restore is due
    std::string line;      // after "ERROR: the drive at SCSI id 2 LUN 0 "
};

// Each ends with one line naming the drive and its answer, and -1.
TEST_F(CompressionTest, DrivesWithoutThePageOrThatRefuseOrDoNotKeepIt) {
    Bytes no_page = sensed_page(false);
    no_page.resize(12);
    no_page[0] = 0x0B;
    Bytes short_page = sensed_page(false);
    short_page[13] = 0x01;  // a page of 3 bytes: no room for byte 3
    short_page.resize(15);
    short_page[0] = 0x0E;
    // clang-format off
    const std::vector<RefusalCase> cases = {
        {"NoPage", true, {check(OP_MODE_SENSE, 0x05, 0x24, 0x00)}, 1, false,
         "has no data compression mode page (0Fh): MODE SENSE answered Illegal Request, Invalid field in cdb "
         "(5h, 24h/00h)"},
        {"PageNotInTheAnswer", false, {good(OP_MODE_SENSE, no_page)}, 1, false,
         "has no data compression mode page (0Fh): MODE SENSE answered without it"},
        {"ShortPage", false, {good(OP_MODE_SENSE, short_page)}, 1, false,
         "has no data compression mode page (0Fh): MODE SENSE answered a short page"},
        {"NotCapable", true, {good(OP_MODE_SENSE, sensed_page(false, 0x00))}, 1, false,
         "cannot compress data: its data compression mode page (0Fh) has DCC 0"},
        {"Refused",
         true,
         {good(OP_MODE_SENSE, sensed_page(false)), check(OP_MODE_SELECT, 0x05, 0x26, 0x00)},
         2,
         false,
         "refused data compression on: MODE SELECT answered Illegal Request, Invalid field in parameter list "
         "(5h, 26h/00h)"},
        {"NoAnswerToTheSelect",
         false,
         {good(OP_MODE_SENSE, sensed_page(true)), Answer{.opcode = OP_MODE_SELECT, .status = 0x08}},
         2,
         false,
         "refused data compression off: MODE SELECT answered status 08h (LUN busy)"},
        {"NotKept",
         true,
         {good(OP_MODE_SENSE, sensed_page(false)), good(OP_MODE_SELECT), good(OP_MODE_SENSE, sensed_page(false))},
         3,
         true,
         "did not keep data compression on: MODE SENSE after MODE SELECT reads it off"},
        {"CheckRefused",
         false,
         {good(OP_MODE_SENSE, sensed_page(true)), good(OP_MODE_SELECT), check(OP_MODE_SENSE, 0x02, 0x04, 0x01)},
         3,
         true,
         "did not show data compression off: MODE SENSE after MODE SELECT answered Not Ready, Logical unit is in "
         "process of becoming ready (2h, 04h/01h)"},
    };
    // clang-format on
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        port.sent.clear();
        port.answers = c.answers;
        port.answers_taken = 0;
        std::fclose(console);
        console = std::tmpfile();
        channels.console = console;
        restore = {};
        EXPECT_EQ(tape::set_compression(drive, c.enable, restore), -1);
        EXPECT_EQ(port.sent.size(), c.commands);
        EXPECT_EQ(restore.pending, c.pending);
        std::string text = stream_text(console);
        const std::size_t error = text.find("ERROR: ");
        ASSERT_NE(error, std::string::npos) << text;
        EXPECT_EQ(text.substr(error), "ERROR: the drive at SCSI id 2 LUN 0 " + c.line + "\r\n");
    }
}

// A break before the change or during it: nothing more is sent and nothing
// reported; one during the MODE SELECT may have changed the setting, so it
// is put back, and the restore goes out although the break is recorded.
TEST_F(CompressionTest, BreakStopsTheChangeButNotTheRestore) {
    for (std::size_t during = 0; during < 3; ++during) {
        SCOPED_TRACE(during);
        port.sent.clear();
        port.answers = {good(OP_MODE_SENSE, sensed_page(false)), good(OP_MODE_SELECT),
                        good(OP_MODE_SENSE, sensed_page(true))};
        // What the drive answers up to the break, then the restore's.
        port.answers.resize(during + 1);
        port.answers.push_back(good(OP_MODE_SELECT));
        port.answers_taken = 0;
        port.break_during = during;
        restore = {};
        scsi::begin_break_handling();
        EXPECT_EQ(tape::set_compression(drive, true, restore), -1);
        EXPECT_TRUE(scsi::interrupt_requested());
        EXPECT_EQ(port.sent.size(), during + 1);
        EXPECT_EQ(restore.pending, during >= 1);
        // Any other command after the break is still refused.
        EXPECT_TRUE(session.test_unit_ready().interrupted);
        EXPECT_EQ(port.sent.size(), during + 1);

        tape::restore_compression(drive, restore);
        if (during >= 1) {
            ASSERT_EQ(port.sent.size(), during + 2);
            EXPECT_EQ(port.sent.back().cdb, MODE_SELECT_PF);
            EXPECT_EQ(port.sent.back().data_out, selected_page(false));
            EXPECT_FALSE(session.last_outcome().interrupted);
        } else {
            EXPECT_EQ(port.sent.size(), 1u);
        }
        // The way is closed again after the restore.
        EXPECT_TRUE(session.test_unit_ready().interrupted);
        scsi::end_break_handling();
        scsi::clear_interrupt();
        EXPECT_FALSE(session.failed_command().recorded);
    }
}

// A drive that does not take its setting back: a warning, nothing recorded
// as the run's failed command.
TEST_F(CompressionTest, RestoreRefusedIsAWarning) {
    port.answers = {good(OP_MODE_SENSE, sensed_page(true)), good(OP_MODE_SELECT),
                    good(OP_MODE_SENSE, sensed_page(false)), check(OP_MODE_SELECT, 0x06, 0x29, 0x00)};
    ASSERT_EQ(tape::set_compression(drive, false, restore), 0);
    tape::restore_compression(drive, restore);
    const std::string text = stream_text(console);
    EXPECT_NE(text.find("restoring the drive's data compression (on)\r\n"
                        "WARNING: the drive at SCSI id 2 LUN 0 did not take data compression on back: MODE SELECT "
                        "answered Unit Attention, Power on, reset, or bus device reset occurred (6h, 29h/00h)\r\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(session.failed_command().recorded);
}

}  // namespace
}  // namespace zv::test
