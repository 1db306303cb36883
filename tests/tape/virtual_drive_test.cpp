// The shipped "VIRTUAL" drive status entry read against the emulated tape
// drive of the virtual bus, around one write and one read interval.
#include <unistd.h>

#include <string>

#include "drive_fixture.h"
#include "tape/drive_status.h"
#include "tape/dsc_config.h"

namespace zv::test {
namespace {

// Connects the fixture drive to the virtual bus's emulated tape, set for 2:1 compression, 10 per
// mille rewritten (1.0%), 5 corrected (0.5%), and fixed retry counts. It then loads the VIRTUAL
// status entry from the examples directory. A write interval of 16 records of 0x10000 bytes, and
// after a rewind a read interval of the same records, are each bracketed by display_drive_status
// calls. The report and the drive's max percentages must show those emulated values.
constexpr std::uint32_t RECORD = 0x10000;
constexpr int RECORDS = 16;  // 1 MB

class VirtualDrive : public DriveTest {
protected:
    std::uint8_t buffer[RECORD] = {};

    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(connect_to_virtual_bus(
            "adapter 0\nbus 0\n"
            "device 0:0:2:0 tape compression 2.0 rwr_permille 10 ecc_permille 5 rw_retries 3 tracking_retries 1\n"));

        // The entry is found by a relative name. The working directory moves to examples for the
        // load and is restored before the result is asserted.
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(ZV_SOURCE_DIR "/examples"), 0);
        const int loaded = tape::load_drive_status_config(drive->status_config, channels, "VIRTUAL");
        ASSERT_EQ(chdir(previous), 0);
        ASSERT_EQ(loaded, 0);
        for (const tape::DriveStatusItem& item : drive->status_config.items) ASSERT_TRUE(item.enabled);
    }
};

TEST_F(VirtualDrive, EveryItemOfTheShippedEntry) {
    // 16 × 0x10000 = 1048576 bytes per interval, which leaves the block position at 0x10.
    const double amount = double(RECORD) * RECORDS;

    ASSERT_EQ(tape::display_drive_status(*drive, 0, 0, 0.0), 0);
    for (int i = 0; i < RECORDS; ++i) {
        session->write_data(buffer, RECORD, RECORD, false);  // the drive starts in variable block mode
        ASSERT_FALSE(session->command_failed());
    }
    ASSERT_EQ(tape::display_drive_status(*drive, 1, 0, amount), 0);

    session->rewind(0);
    ASSERT_FALSE(session->command_failed());
    ASSERT_EQ(tape::display_drive_status(*drive, 0, 1, 0.0), 0);
    for (int i = 0; i < RECORDS; ++i) {
        session->read_data(buffer, RECORD, RECORD, false);
        ASSERT_FALSE(session->command_failed());
    }
    ASSERT_EQ(tape::display_drive_status(*drive, 1, 1, amount), 0);

    // 1024 KB written at 2:1 and 1% rewritten; read back with 0.5% corrected.
    expect_report(
        "  write data compression ratio ............... 2.0 to 1\r\n"
        "  drive RWR percentage ....................... 1.0%\r\n"
        "  tape logical block position ................ 0x10\r\n"
        "  drive read/write retry counter ............. 0x03\r\n"
        "  drive tracking retry counter ............... 0x01\r\n"
        "  read data compression ratio ................ 2.0 to 1\r\n"
        "  drive ECC percentage ....................... 0.5%\r\n"
        "  tape logical block position ................ 0x10\r\n"
        "  drive read/write retry counter ............. 0x03\r\n"
        "  drive tracking retry counter ............... 0x01\r\n");
    EXPECT_NEAR(drive->max_rwr_percentage, 1.0, 0.05);
    EXPECT_NEAR(drive->max_ecc_percentage, 0.5, 0.05);
}

}  // namespace
}  // namespace zv::test
