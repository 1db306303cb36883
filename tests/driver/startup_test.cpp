// Run start-up: the files, discovery and the validation of the target, each
// failure with its message, where it goes and the result.
#include <unistd.h>

#include <memory>
#include <string>

#include "driver/run.h"
#include "driver/startup.h"
#include "emulator/virtual_bus.h"
#include "session_fixture.h"

namespace zv::test {
namespace {

using Settings = frontend::TestSettings;

// What a case changes in the settings before start-up.
void as_given(Settings&) {}
// With "/lbsize ms" set, start-up asks the drive for its block size, so these cases add a MODE
// SENSE line after INQUIRY in the CDB list.
void block_size_from_mode_sense(Settings& settings) { settings.block_size_from_mode_sense = true; }

// Returns "<missing>" when the file cannot be opened, so a check can tell a file that was never
// created from an empty one, as in the append-mode test.
std::string read_file(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text = stream_text(file);
    std::fclose(file);
    return text;
}

// Address 0:0:2:0 matches the default settings (adapter 0, bus 0, target 2, LUN 0), so cases that
// change nothing reach this drive.
const char* const ONE_DRIVE = "adapter 0\nbus 0\ndevice 0:0:2:0 tape\n";

// Each case builds its own Run on a virtual bus. run_ owns that Run so TearDown can clean up a run
// that a failed assertion left open.
class StartupTest : public ChannelsTest {
protected:
    // ctest runs the cases side by side, each in a process of its own.
    const std::string output_name = testing::TempDir() + "zv_startup_test_" + std::to_string(getpid()) + ".out";
    // Both names share one per-process stem and are removed before each run, so a case reads only
    // what its own start-up wrote.
    const std::string cdb_list_name = testing::TempDir() + "zv_startup_test_" + std::to_string(getpid()) + ".cdb";
    std::unique_ptr<driver::Run> run_;

    // A run on the virtual bus of the description with the settings as
    // adjust leaves them, as the program sets it up before start-up, with
    // fresh files; also between the cases of one test.
    template <typename Adjust>
    driver::Run& new_run(const std::string& description, Adjust adjust) {
        // The previous run is cleaned up first, so its files are closed before they are removed
        // and opened again.
        end_run();
        std::remove(output_name.c_str());
        std::remove(cdb_list_name.c_str());
        Settings settings;
        settings.output_file_name = output_name;
        settings.cdb_list_file_name = cdb_list_name;
        settings.cdb_list_enabled = true;
        // adjust runs after these defaults, so a case can replace the file names or turn the CDB
        // list off.
        adjust(settings);
        run_ = std::make_unique<driver::Run>(channels, settings);
        driver::Run& run = *run_;
        std::string error;
        // If connect leaves no port, the check below prints the parser's error text for the
        // description.
        run.connect(emulator::parse_virtual_bus(description, "test.vbus", error));
        EXPECT_NE(run.port, nullptr) << error;
        return run;
    }
    // The program's clean-up: the session released, the report files closed.
    void end_run() {
        // A second call, such as TearDown after a test's own end_run, finds run_ null and returns
        // at once.
        if (run_ == nullptr) return;
        run_->clean_up();
        run_.reset();
    }
    void TearDown() override { end_run(); }
};

// CDB lines as the CDB list writes them: six hex bytes ending in CRLF. INQUIRY asks for 0xff bytes
// and MODE SENSE asks for 0x0c.
const std::string TUR = " 00 00 00 00 00 00\r\n";
const std::string INQUIRY = " 12 00 00 00 ff 00\r\n";
const std::string MODE_SENSE = " 1a 00 00 00 0c 00\r\n";

// Each case gives a bus description, a settings change, the expected start_run result, the report
// text (identical on the console and in the output file) and the CDB list. Every case that reaches
// the device sends TEST UNIT READY twice and then INQUIRY.
TEST_F(StartupTest, ValidatesTheTarget) {
    struct Case {
        const char* name;
        std::string description;
        void (*adjust)(Settings&);
        int result;
        std::string report;    // console and output file alike
        std::string commands;  // the CDB list
    };
    // clang-format off
    const Case cases[] = {
        {"a tape drive", ONE_DRIVE, as_given, 0, "", TUR + TUR + INQUIRY},
        {"unit attention on the first TEST UNIT READY", "adapter 0\nbus 0\ndevice 0:0:2:0 tape unit_attention\n",
         as_given, 0, "", TUR + TUR + INQUIRY},
        {"a drive claimed by the tape driver, LUN 5 on adapter 3 bus 1",
         "adapter 3\nbus 0\nbus 1\ndevice 3:1:12:5 tape claimed tape_device 4\n",
         [](Settings& settings) {
             // LUN 5 goes into bits 5 to 7 of CDB byte 1: 5 << 5 = 0xa0, which is why every
             // command in this case's list has a0 as its second byte.
             settings.host_adapter_number = 3;
             settings.bus_number = 1;
             settings.target_id = 12;
             settings.lun = 5;
         },
         0, "", " 00 a0 00 00 00 00\r\n 00 a0 00 00 00 00\r\n 12 a0 00 00 ff 00\r\n"},
        {"unknown target, id shown in hexadecimal", ONE_DRIVE, [](Settings& settings) { settings.target_id = 10; }, -1,
         "ERROR: unable to access tape drive at SCSI id A LUN 0\n", ""},
        {"adapter in use by another process", "adapter 0\nbus 0\ndevice 0:0:2:0 tape claimed tape_device 0\n"
                                              "adapter 1 in_use\nbus 0\ndevice 1:0:2:0 tape\n",
         [](Settings& settings) { settings.host_adapter_number = 1; }, -1,
         "ERROR: unable to access tape drive at SCSI id 2 LUN 0\n"
         "  adapter 1: device is in use by another process\n",
         ""},
        {"tape device in use by another process",
         "adapter 0\nbus 0\ndevice 0:0:1:0 tape claimed tape_device 0\n"
         "device 0:0:2:0 tape claimed tape_device 1 tape_device_in_use\n",
         as_given, -1,
         "ERROR: unable to access tape drive at SCSI id 2 LUN 0\n"
         "  tape device 1: device is in use by another process\n",
         ""},
        {"another drive's tape device in use", "adapter 0\nbus 0\ndevice 0:0:1:0 tape claimed tape_device 0 "
                                               "tape_device_in_use\ndevice 0:0:2:0 tape claimed\n",
         as_given, -1, "ERROR: unable to access tape drive at SCSI id 2 LUN 0\n", ""},
        {"the tape device's address cannot be read",
         "adapter 0\nbus 0\ndevice 0:0:2:0 tape claimed tape_device 0 address_fails\n", as_given, -1,
         "ERROR: unable to access tape drive at SCSI id 2 LUN 0\n", ""},
        {"a disk answers at the address", ONE_DRIVE + std::string("fault opcode 12 at 1 corrupt_byte 0 xor 01\n"),
         as_given, -1, "ERROR: device at SCSI id 2 LUN 0 is not a sequential access device (type 00)\n",
         TUR + TUR + INQUIRY},
        {"a failed INQUIRY reads as type 00", ONE_DRIVE + std::string("fault opcode 12 at 1 status 08\n"), as_given, -1,
         "ERROR: device at SCSI id 2 LUN 0 is not a sequential access device (type 00)\n", TUR + TUR + INQUIRY},
        {"an unclaimed medium changer", "adapter 0\nbus 0\ndevice 0:0:11:0 changer\n",
         [](Settings& settings) { settings.target_id = 11; }, -1,
         "ERROR: device at SCSI id B LUN 0 is not a sequential access device (type 08)\n", TUR + TUR + INQUIRY},
        {"LUN not supported (INQUIRY byte 0 is 7Fh)",
         "adapter 0\nbus 0\ndevice 0:0:13:1 tape\nfault opcode 12 at 1 corrupt_byte 0 xor 7E\n",
         [](Settings& settings) {
             // LUN 1 puts 1 << 5 = 0x20 in byte 1. The fault XORs the tape type 01 in INQUIRY byte
             // 0 with 7E, giving 7F, the value reported as an unsupported LUN.
             settings.target_id = 13;
             settings.lun = 1;
         },
         -1, "ERROR: LUN 1 is not supported by the device at SCSI id D\n",
         " 00 20 00 00 00 00\r\n 00 20 00 00 00 00\r\n 12 20 00 00 ff 00\r\n"},
        {"SCSI id above 15", ONE_DRIVE, [](Settings& settings) { settings.target_id = 20; }, -1,
         "ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n", ""},
        {"SCSI id and LUN both out of range", ONE_DRIVE,
         [](Settings& settings) {
             // Both range errors are reported, and no command is sent, so the CDB list stays
             // empty.
             settings.target_id = 16;
             settings.lun = 8;
         },
         -1,
         "ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n"
         "ERROR: invalid logical unit number specified (use 0 - 7 only)\r\n",
         ""},
        {"block size from MODE SENSE", "adapter 0\nbus 0\ndevice 0:0:2:0 tape block_size 0x800\n",
         block_size_from_mode_sense, 0, "", TUR + TUR + INQUIRY + MODE_SENSE},
        {"MODE SENSE fails", ONE_DRIVE + std::string("fault opcode 1A at 1 status 02 sense 5/24/00\n"),
         block_size_from_mode_sense, -1,
         "ERROR: unable to \"mode sense\" block mode at SCSI id 2 LUN 0\r\n"
         "\r\n"
         "Win32 SRB status . 00 (no error)\r\n"
         "SRB targ status .. 02 (check condition)\r\n"
         "SRB sense key .... 05 (illegal request)\r\n"
         "\r\n"
         "000000: 70 00 05 00 | 00 00 00 0a | 00 00 00 00 | 24 00 00 00  p...........$...\r\n"
         "000010: 00 00 "
         "      " "  " "            " "  " "            " "  " "            "
         " ..              \r\n",
         TUR + TUR + INQUIRY + MODE_SENSE},
        {"block length above the transfer length", "adapter 0\nbus 0\ndevice 0:0:2:0 tape block_size 0x40000\n",
         block_size_from_mode_sense, -1,
         "ERROR: logical block size cannot be greater than maximum write/read data\ntransfer length\n",
         TUR + TUR + INQUIRY + MODE_SENSE},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The console is pointed at a fresh temporary file for each case, so only this case's
        // console text is compared.
        SCOPED_TRACE(c.name);
        driver::Run& run = new_run(c.description, c.adjust);
        std::FILE* captured = std::tmpfile();
        channels.console = captured;
        EXPECT_EQ(driver::start_run(run), c.result);
        if (c.result == 0) {
            // Only a successful start-up checks that the session's last command ended with SRB_OK.
            EXPECT_EQ(run.session->last_outcome().srb_status, scsi::SRB_OK);
        }
        // end_run closes the report files before they are read, so everything written to them is
        // in the files.
        end_run();
        EXPECT_EQ(stream_text(captured), c.report);
        EXPECT_EQ(read_file(output_name), c.report);
        EXPECT_EQ(read_file(cdb_list_name), c.commands);
        // In these cases errors go to the console and the output file; the error console must stay
        // empty.
        EXPECT_EQ(stream_text(error_console), "");
        std::fclose(captured);
        // The console is restored before the next case takes its own temporary file.
        channels.console = console;
    }
}

// run.block_size holds what MODE SENSE returned even when start-up refuses it: 0x40000 is larger
// than the default transfer length of 0x10000. The parsed settings keep their defaults of 0x400
// and 0x10000.
TEST_F(StartupTest, BlockSizeFromModeSenseIsKept) {
    struct Case {
        const char* name;
        const char* description;
        int result;
        std::uint32_t block_size;
    };
    const Case cases[] = {
        {"taken", "adapter 0\nbus 0\ndevice 0:0:2:0 tape block_size 0x800\n", 0, 0x800},
        // Kept when refused, for the summary to show what the drive said.
        {"above the transfer length", "adapter 0\nbus 0\ndevice 0:0:2:0 tape block_size 0x40000\n", -1, 0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver::Run& run = new_run(c.description, block_size_from_mode_sense);
        EXPECT_EQ(driver::start_run(run), c.result);
        EXPECT_EQ(run.block_size, c.block_size);
        // The settings stay as parsed.
        EXPECT_EQ(run.settings.logical_block_size, 0x400u);
        EXPECT_EQ(run.settings.max_transfer_length, 0x10000u);
    }
}

// Both open failures are reported on the error console and nothing goes to the console. Neither
// channel is left open, and the session never issues a command, so it has no sense bytes.
TEST_F(StartupTest, FilesThatCannotBeOpenedAreBothReported) {
    driver::Run& run = new_run(ONE_DRIVE, [](Settings& settings) {
        settings.output_file_name = "/nonexistent-zv-dir/report.out";
        settings.cdb_list_file_name = "/nonexistent-zv-dir/commands.cdb";
    });
    EXPECT_EQ(driver::start_run(run), -1);
    EXPECT_EQ(stream_text(error_console),
              "ERROR: unable to open \"/nonexistent-zv-dir/report.out\" for output\n"
              "ERROR: unable to open \"/nonexistent-zv-dir/commands.cdb\" for CDB output\n");
    EXPECT_EQ(stream_text(console), "");
    EXPECT_EQ(channels.output_file, nullptr);
    EXPECT_EQ(channels.cdb_list_file, nullptr);
    EXPECT_TRUE(run.session->sense_bytes().empty());  // the session was never initialised
}

// The output path here can be opened and only the CDB list path fails, yet start_run returns -1
// without opening either file or the layer log.
TEST_F(StartupTest, OneFileFailingStillStops) {
    driver::Run& run = new_run(
        ONE_DRIVE, [](Settings& settings) { settings.cdb_list_file_name = "/nonexistent-zv-dir/commands.cdb"; });
    EXPECT_EQ(driver::start_run(run), -1);
    EXPECT_EQ(stream_text(error_console),
              "ERROR: unable to open \"/nonexistent-zv-dir/commands.cdb\" for CDB output\n");
    // Nothing is opened: a report file there keeps what it held.
    EXPECT_EQ(channels.output_file, nullptr);
    EXPECT_EQ(channels.layer_log_stream, nullptr);
    EXPECT_TRUE(run.session->sense_bytes().empty());
}

// "ab" appends to the report, so text that was there before start-up stays ahead of the new error
// line. With the CDB list off its file is never created. No drive answers at target 3, so start-up
// fails with the access error.
TEST_F(StartupTest, AppendModeKeepsTheEarlierReport) {
    driver::Run& run = new_run(ONE_DRIVE, [](Settings& settings) {
        settings.output_file_mode = "ab";
        settings.cdb_list_enabled = false;
        settings.target_id = 3;
    });
    std::FILE* earlier = std::fopen(output_name.c_str(), "wb");
    std::fputs("earlier run\r\n", earlier);
    std::fclose(earlier);
    EXPECT_EQ(driver::start_run(run), -1);
    EXPECT_EQ(channels.cdb_list_file, nullptr);
    // The run is ended before the file is read, so the appended error line has been written out.
    end_run();
    EXPECT_EQ(read_file(output_name), "earlier run\r\nERROR: unable to access tape drive at SCSI id 3 LUN 0\n");
    EXPECT_EQ(read_file(cdb_list_name), "<missing>");
}

}  // namespace
}  // namespace zv::test
