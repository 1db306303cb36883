// Rewind, filemarks, spacing and unload/reload against a scripted drive.
#include "tape/media.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "drive_fixture.h"

namespace zv::test {
namespace {

using Media = DriveTest;

// Runs the tape media operations (rewind, two filemarks, spacing over two filemarks,
// unload/reload, and the millisecond sleep) against a scripted port. The port hands out its
// answers in order and records each command sent. Each test then checks the return code, the exact
// command bytes, the console report, and whether a status block follows. Table-driven suites cover
// which stops count as a normal end and at which step a failed unload/reload ends. The ready-wait
// cases replace the script with the emulated drive of the virtual bus, and the break tests
// interrupt the sequence partway through.
TEST_F(Media, RewindSendsRewindWithoutImmediate) {
    port.answers = {good(OP_REWIND)};
    EXPECT_EQ(tape::rewind_tape(*drive), 0);
    expect_report("\r\nrewinding tape\r\n");
    ASSERT_EQ(port.sent.size(), 1u);
    // Byte 1 is zero, so the immediate bit is clear: exactly one command goes out and no ready
    // poll follows it.
    EXPECT_EQ(port.sent[0].cdb, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(Media, RewindRejectedReportsTargetAndStatus) {
    // The rejection gives -1, and the error line names the default target, id 2 LUN 0, before the
    // status block.
    port.answers = {check(OP_REWIND, 0x03, 0x14, 0x00)};
    EXPECT_EQ(tape::rewind_tape(*drive), -1);
    expect_report_then_status("\r\nrewinding tape\r\nERROR: unable to rewind tape at SCSI id 2 LUN 0\r\n");
}

// Filemarks and spacing: the one stop that is no failure, and every other.
struct StopCase {
    const char* name;
    // Either filemark operation; it returns 0 or -1 and sets the bool when it meets the stop it
    // treats as a normal end.
    int (*operation)(tape::Drive&, bool&);
    Answer reply;
    int result;
    bool flag;
    // True when the report's text is followed by the status block, false when the report ends with
    // the text.
    bool status_report;
    const char* text;
};

// clang-format off
const StopCase STOP_CASES[] = {
    {"FilemarksWritten", tape::write_two_filemarks, good(OP_WRITE_FILEMARKS), 0, false, false,
     "writing two filemarks\r\n"},
    {"FilemarksEndOfMedium", tape::write_two_filemarks, check(OP_WRITE_FILEMARKS, 0x40, 0x00, 0x02), 0, true, false,
     "writing two filemarks\r\n"
     "hit \"EOM\" writing filemarks at SCSI id 2 LUN 0\r\n(aborting all write testing)\r\n"},
    {"FilemarksNoSenseWithoutEom", tape::write_two_filemarks, check(OP_WRITE_FILEMARKS, 0x00), -1, false, true,
     "writing two filemarks\r\nERROR: failure writing requested filemarks at SCSI id 2 LUN 0\r\n"},
    {"FilemarksVolumeOverflowWithEom", tape::write_two_filemarks, check(OP_WRITE_FILEMARKS, 0x4D, 0x00, 0x02), -1,
     false, true, "writing two filemarks\r\nERROR: failure writing requested filemarks at SCSI id 2 LUN 0\r\n"},
    {"SpaceDone", tape::space_two_filemarks, good(OP_SPACE), 0, false, false, "spacing two filemarks\r\n"},
    {"SpaceBlankCheck", tape::space_two_filemarks, check(OP_SPACE, 0x08, 0x00, 0x05), 0, true, false,
     "spacing two filemarks\r\n"
     "hit \"blank check\" spacing filemarks at SCSI id 2 LUN 0\r\n(aborting all read testing)\r\n"},
    {"SpaceBlankCheckWithEom", tape::space_two_filemarks, check(OP_SPACE, 0x48, 0x00, 0x05), 0, true, false,
     "spacing two filemarks\r\n"
     "hit \"blank check\" spacing filemarks at SCSI id 2 LUN 0\r\n(aborting all read testing)\r\n"},
    {"SpaceMediumError", tape::space_two_filemarks, check(OP_SPACE, 0x03, 0x11, 0x00), -1, false, true,
     "spacing two filemarks\r\nERROR: failure spacing requested filemarks at SCSI id 2 LUN 0\r\n"},
};
// clang-format on

class Stops : public Media, public ::testing::WithParamInterface<StopCase> {};

// With the EOM bit and sense key 0 (0x40), a filemark write ends with 0 and sets the flag. Key 0
// without EOM (0x00), or EOM with key 0x0D (0x4D), is a failure. For spacing, blank check stops it
// with or without EOM (0x08, 0x48), while a medium error (3/0x11) fails. The flag starts false, so
// only a stop can set it.
TEST_P(Stops, ReportAndFlag) {
    const StopCase& c = GetParam();
    port.answers = {c.reply};
    bool flag = false;
    EXPECT_EQ(c.operation(*drive, flag), c.result);
    EXPECT_EQ(flag, c.flag);
    if (c.status_report) {
        expect_report_then_status(c.text);
    } else {
        expect_report(c.text);
    }
}

// Lets gtest name a case instead of dumping its bytes. It sits beside StopCase so
// argument-dependent lookup finds it.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// The generator makes each instance's name its case name, for example
// Media/Stops.ReportAndFlag/SpaceBlankCheck.
INSTANTIATE_TEST_SUITE_P(Media, Stops, ::testing::ValuesIn(STOP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Media, FilemarkAndSpaceCommands) {
    port.answers = {good(OP_WRITE_FILEMARKS), good(OP_SPACE)};
    bool flag = true;  // left alone on success
    EXPECT_EQ(tape::write_two_filemarks(*drive, flag), 0);
    EXPECT_EQ(tape::space_two_filemarks(*drive, flag), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(port.sent.size(), 2u);
    // Write filemarks (0x10) carries a count of 2 in byte 4. Space (0x11) has code 1 in byte 1,
    // which selects filemarks, and also a count of 2.
    EXPECT_EQ(port.sent[0].cdb, (Bytes{0x10, 0x00, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(port.sent[1].cdb, (Bytes{0x11, 0x01, 0x00, 0x00, 0x02, 0x00}));
}

TEST_F(Media, MessagesNameTheConfiguredTarget) {
    // The id prints in hex without a leading zero: 0x0C shows as "C" and LUN 7 as "7".
    settings.target_id = 0x0C;
    settings.lun = 7;
    // Only the sense byte is given; the EOM bit alone still ends the write with 0 and sets the
    // flag.
    port.answers = {check(OP_WRITE_FILEMARKS, 0x40)};
    bool end_of_medium = false;
    EXPECT_EQ(tape::write_two_filemarks(*drive, end_of_medium), 0);
    expect_report(
        "writing two filemarks\r\n"
        "hit \"EOM\" writing filemarks at SCSI id C LUN 7\r\n(aborting all write testing)\r\n");
}

// The load finds no medium: not an error; the drive is polled until ready.
TEST_F(Media, ReloadWithoutMediumWaitsUntilReady) {
    // The load's not ready / medium not present answer (2/0x3A/0) is not an error. The operation
    // polls with test unit ready, gets not ready and then good, and finally allows removal.
    port.answers = {good(OP_PREVENT_ALLOW),
                    good(OP_LOAD_UNLOAD),
                    check(OP_LOAD_UNLOAD, 0x02, 0x3A, 0x00),
                    check(OP_TEST_UNIT_READY, 0x02, 0x3A, 0x00),
                    good(OP_TEST_UNIT_READY),
                    good(OP_PREVENT_ALLOW)};
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    expect_report("\r\nunloading/reloading drive ...\r\n");
    expect_commands_as_scripted();
    ASSERT_EQ(port.sent.size(), 6u);
    // The sequence is prevent (0x1E, byte 4 = 1), unload (0x1B, byte 4 = 0), load (0x1B, byte 4 =
    // 1), and allow (0x1E, byte 4 = 0). The two polls in between are checked only against the
    // script.
    EXPECT_EQ(port.sent[0].cdb, (Bytes{0x1E, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(port.sent[1].cdb, (Bytes{0x1B, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(port.sent[2].cdb, (Bytes{0x1B, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(port.sent[5].cdb, (Bytes{0x1E, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(drive->prevent_allow_supported);
    EXPECT_TRUE(drive->load_unload_supported);
}

TEST_F(Media, UnloadNotSupportedIsReportedOnceAndDropped) {
    // The first call uses prevent, a load/unload rejected with 5/0x20/0, and allow. The second
    // call sends only prevent and allow, so all five answers are used.
    port.answers = {good(OP_PREVENT_ALLOW), check(OP_LOAD_UNLOAD, 0x05, 0x20, 0x00), good(OP_PREVENT_ALLOW),
                    good(OP_PREVENT_ALLOW), good(OP_PREVENT_ALLOW)};
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    expect_report(
        "\r\nunloading/reloading drive ...\r\n"
        "ERROR: \"load/unload\" command is not supported (aborting \"/uld\" option\r\n"
        "for SCSI id 2 LUN 0)\r\n"
        "\r\nunloading/reloading drive ...\r\n");
    expect_commands_as_scripted();
    EXPECT_FALSE(drive->load_unload_supported);
    EXPECT_TRUE(drive->prevent_allow_supported);
}

TEST_F(Media, PreventNotSupportedIsDroppedSilently) {
    drive->load_unload_supported = false;  // keeps the test free of the ready wait
    // After this one rejection, no command is sent by either call, not even allow, and no error
    // line is printed.
    port.answers = {check(OP_PREVENT_ALLOW, 0x05, 0x20, 0x00)};
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    expect_report("\r\nunloading/reloading drive ...\r\n\r\nunloading/reloading drive ...\r\n");
    expect_commands_as_scripted();
    EXPECT_FALSE(drive->prevent_allow_supported);
}

// A failure ends the unload/reload at the failing step.
struct ReloadFailure {
    const char* name;
    // A false value leaves out the load/unload steps, so the script goes from prevent straight to
    // allow.
    bool load_unload_supported;
    // The answers end with the failing one, so the run must stop at that command.
    std::vector<Answer> script;
    const char* error_line;
};

// clang-format off
const ReloadFailure RELOAD_FAILURES[] = {
    {"Prevent", true, {check(OP_PREVENT_ALLOW, 0x05, 0x24, 0x00)},
     "ERROR: unable to prevent medium removal at SCSI id 2 LUN 0\r\n"},
    {"Unload", true, {good(OP_PREVENT_ALLOW), check(OP_LOAD_UNLOAD, 0x05, 0x20, 0x01)},
     "ERROR: unable to unload drive at SCSI id 2 LUN 0\r\n"},
    {"Load", true, {good(OP_PREVENT_ALLOW), good(OP_LOAD_UNLOAD), check(OP_LOAD_UNLOAD, 0x02, 0x3A, 0x01)},
     "ERROR: unable to load drive at SCSI id 2 LUN 0\r\n"},
    {"Allow", false, {good(OP_PREVENT_ALLOW), check(OP_PREVENT_ALLOW, 0x02, 0x04, 0x00)},
     "ERROR: unable to allow medium removal at SCSI id 2 LUN 0\r\n"},
};
// clang-format on

class ReloadFailures : public Media, public ::testing::WithParamInterface<ReloadFailure> {};

// These rejections fail with -1 and leave both support flags as they were. Prevent with 5/0x24/0
// and unload with 5/0x20/1 are not dropped the way 5/0x20/0 is. Load with 2/0x3A/1 fails, whereas
// 2/0x3A/0 is waited out.
TEST_P(ReloadFailures, StopWithErrorAndStatus) {
    const ReloadFailure& c = GetParam();
    drive->load_unload_supported = c.load_unload_supported;
    port.answers = c.script;
    EXPECT_EQ(tape::unload_reload_drive(*drive), -1);
    expect_report_then_status(std::string("\r\nunloading/reloading drive ...\r\n") + c.error_line);
    expect_commands_as_scripted();
    EXPECT_TRUE(drive->prevent_allow_supported);
    EXPECT_EQ(drive->load_unload_supported, c.load_unload_supported);
}

void PrintTo(const ReloadFailure& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Media, ReloadFailures, ::testing::ValuesIn(RELOAD_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// A break during any command of the unload/reload ends it there: -1, no
// error line or status block, and nothing more goes to the drive.
TEST_F(Media, BreakDuringReloadEndsItWithoutAReport) {
    // The break comes during command 0, 1 or 2 (prevent, unload, load). A sent count of during + 1
    // shows that the interrupted command was the last one sent.
    for (std::size_t during = 0; during < 3; ++during) {
        SCOPED_TRACE(during);
        port.sent.clear();
        port.answers_taken = 0;
        port.break_during = during;
        // A fresh console file means console_text holds only this pass's output.
        std::fclose(channels.console);
        channels.console = std::tmpfile();
        // Handling ends and the interrupt is cleared after each call, so no pending break carries
        // into the next pass.
        scsi::begin_break_handling();
        EXPECT_EQ(tape::unload_reload_drive(*drive), -1);
        scsi::end_break_handling();
        scsi::clear_interrupt();
        EXPECT_EQ(port.sent.size(), during + 1);
        EXPECT_EQ(console_text(), "\r\nunloading/reloading drive ...\r\n");
        EXPECT_FALSE(session->failed_command().recorded);
    }
}

// The wait after the reload, against the emulated drive: it goes on through
// the answers that a drive gives while it becomes ready and ends the
// unload/reload at any other, with the error line and the status block.
struct ReadyCase {
    const char* name;
    const char* drive;  // the device line and its faults
    int result;
    const char* status_line;  // the start of the status block's first line, for a failure
};

// clang-format off
const ReadyCase READY_CASES[] = {
    {"NotReadyAndUnitAttentionAreWaitedOut",
     "device 0:0:2:0 tape load_no_medium 1 becoming_ready 1\nfault opcode 00 at 3 status 02 sense 6/28/00\n", 0,
     nullptr},
    {"HardwareError", "device 0:0:2:0 tape\nfault opcode 00 at 1 status 02 sense 4/44/00\n", -1,
     "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 02 (check condition)\r\n"
     "SRB sense key .... 04 (hardware error)\r\n"},
    {"MediumError", "device 0:0:2:0 tape\nfault opcode 00 at 1 status 02 sense 3/31/00\n", -1,
     "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 02 (check condition)\r\n"
     "SRB sense key .... 03 (medium error)\r\n"},
    {"Busy", "device 0:0:2:0 tape\nfault opcode 00 at 1 status 08\n", -1,
     "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 08 (LUN busy)\r\n"},
    {"FailedCall", "device 0:0:2:0 tape\nfault opcode 00 at 1 call_fails 1117\n", -1,
     "Win32 SRB status . 45D ("},
    {"DeviceGone", "device 0:0:2:0 tape\nfault opcode 00 at 1 call_fails 1167\n", -1, "Win32 SRB status . 48F ("},
};
// clang-format on

class ReadyWait : public Media, public ::testing::WithParamInterface<ReadyCase> {};

// The first case is waited out through a load with no medium, a becoming-ready answer, and a unit
// attention (6/0x28/0) injected on test unit ready. Every other case faults test unit ready and
// must fail. The failed-call codes 1117 and 1167 show in hex as 45D and 48F. Only the start of the
// status line is compared.
TEST_P(ReadyWait, EndsOnlyWhenTheDriveCannotBecomeReady) {
    const ReadyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect_to_virtual_bus(std::string("adapter 0\nbus 0\n") + c.drive));

    EXPECT_EQ(tape::unload_reload_drive(*drive), c.result);
    if (c.result == 0) {
        expect_report("\r\nunloading/reloading drive ...\r\n");
        return;
    }
    const std::string error_line =
        "\r\nunloading/reloading drive ...\r\n"
        "ERROR: failure waiting for drive to become ready at SCSI id 2 LUN 0\r\n";
    expect_report_then_status(error_line);
    // Skipping the error line and the two characters after it leaves the status block, whose
    // opening is compared with the case's expected start.
    const std::string status = console_text().substr(error_line.size() + 2);
    EXPECT_EQ(status.substr(0, std::strlen(c.status_line)), c.status_line);
}

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

// A drive that stays not ready is waited for, but after ten seconds a line
// says what for, in the standard's words for the drive's sense (here in
// descriptor format).
TEST_F(Media, LongWaitForAReadyDriveIsAnnounced) {
    // The drive stays not ready past the ten-second mark. One announcement line appears, giving
    // the sense in words, and the operation still returns 0.
    ASSERT_NO_FATAL_FAILURE(
        connect_to_virtual_bus("adapter 0\nbus 0\ndevice 0:0:2:0 tape descriptor_sense load_no_medium 11\n"));
    EXPECT_EQ(tape::unload_reload_drive(*drive), 0);
    expect_report(
        "\r\nunloading/reloading drive ...\r\n"
        "waiting for the drive at SCSI id 2 LUN 0 to become ready (medium not present)\r\n");
}

INSTANTIATE_TEST_SUITE_P(Media, ReadyWait, ::testing::ValuesIn(READY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A Ctrl-C during a long wait ends it within a slice, not at the end of
// the wait.
TEST(SleepMilliseconds, BreakEndsTheWait) {
    scsi::begin_break_handling();
    const auto began = std::chrono::steady_clock::now();
    // The thread raises SIGINT 100 ms into a 5000 ms sleep. The sleep must end within 1000 ms with
    // the interrupt flag set.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGINT);
    });
    tape::sleep_milliseconds(5000);
    const auto waited = std::chrono::steady_clock::now() - began;
    signaller.join();
    EXPECT_TRUE(scsi::interrupt_requested());
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    // Handling is ended and the flag cleared so that later tests see no interrupt.
    scsi::end_break_handling();
    scsi::clear_interrupt();
}

TEST(SleepMilliseconds, LastsAtLeastTheTimeAsked) {
    const auto begin = std::chrono::steady_clock::now();
    // The sleep may overshoot but must not end early: 130 ms asked means at least 130 ms on the
    // steady clock.
    tape::sleep_milliseconds(130);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(130));
}

}  // namespace
}  // namespace zv::test
