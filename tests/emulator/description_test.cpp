// Description files: every kind of mistake gives one line with the file
// name, the line number and what is wrong; good files load.
#include <fstream>

#include "tests/emulator/harness.h"

namespace zv::emulator::testing {
namespace {

// One malformed description and the exact one-line error it must produce; the error text begins
// with the name passed to the parser, then the line number.
struct BadDescription {
    std::string text;
    std::string error;
};

const std::string DEV = "adapter 0\nbus 0\n";

TEST(Description, ErrorsNameFileLineAndProblem) {
    // clang-format off
    const std::vector<BadDescription> cases = {
        {"adapter 0\nfrob 1\n", "test.vbus:2: unknown keyword \"frob\""},
        {"# comment\n\n  adapter x\n", "test.vbus:3: value \"x\" of \"adapter\" is not a number"},
        {"adapter 255\n", "test.vbus:1: value \"255\" of \"adapter\" is out of range (0 to 254)"},
        {"adapter\n", "test.vbus:1: \"adapter\" needs a value"},
        {"adapter 0 busy\n", "test.vbus:1: unknown option \"busy\" for an adapter"},
        {"adapter 1\nadapter 1\n", "test.vbus:2: adapter 1 is declared twice"},
        {"bus 0\n", "test.vbus:1: \"bus\" before any \"adapter\""},
        {"adapter 0\nbus 1\n", "test.vbus:2: bus 1 of adapter 0: buses are numbered 0, 1, 2 ... in order (expected 0)"},
        {"adapter 0\nbus 0 initiator\n", "test.vbus:2: \"initiator\" needs a value"},
        {"adapter 0\nbus 0 target 7\n", "test.vbus:2: unknown option \"target\" for a bus"},
        {"adapter 0\nbus 0\ndevice 0:0:2 tape\n", "test.vbus:3: device address \"0:0:2\" is not A:B:T:L"},
        {"adapter 0\nbus 0\ndevice 1:0:2:0 tape\n", "test.vbus:3: device 1:0:2:0: adapter 1 is not declared"},
        {"adapter 0\nbus 0\ndevice 0:1:2:0 tape\n", "test.vbus:3: device 0:1:2:0: bus 1 of adapter 0 is not declared"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\ndevice 0:0:2:0 disk\n", "test.vbus:4: device 0:0:2:0: declared twice"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0\n", "test.vbus:3: device 0:0:2:0: the device type is missing"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tapes\n", "test.vbus:3: device 0:0:2:0: unknown device type \"tapes\""},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 disk capacity_mb 5\n",
         "test.vbus:3: option \"capacity_mb\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape speed 5\n", "test.vbus:3: unknown option \"speed\" for a device"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape \\\n  capacity_mb 12x\n",
         "test.vbus:3: value \"12x\" of \"capacity_mb\" is not a number"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape capacity_mb\n", "test.vbus:3: \"capacity_mb\" needs a value"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape vendor \"NINECHARS\"\n",
         "test.vbus:3: vendor \"NINECHARS\" is longer than 8 characters"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape product \"OPEN\n", "test.vbus:3: text in double quotes is not closed"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape capacity_mb 10 early_warning_mb 11\n",
         "test.vbus:3: device 0:0:2:0: the early-warning point lies beyond the capacity"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape min_block 10 max_block 5\n",
         "test.vbus:3: device 0:0:2:0: \"min_block\" is above \"max_block\""},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape compression 0.5\n",
         "test.vbus:3: value \"0.5\" of \"compression\" is not a ratio from 1 to 1000"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape density 1FF\n",
         "test.vbus:3: value \"1FF\" of \"density\" is not a hexadecimal byte"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape claimed tape_device 0\ndevice 0:0:3:0 tape claimed tape_device 0\n",
         "test.vbus:4: device 0:0:3:0: tape device 0 is declared twice"},
        {"adapter 0\nbus 0\nfault at 1 status 02\n", "test.vbus:3: \"fault\" before any \"device\""},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault status 02\n", "test.vbus:4: a fault needs \"at N\""},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 0 status 02\n", "test.vbus:4: \"at\" counts from 1"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1\n",
         "test.vbus:4: a fault needs an action (status, call_fails, corrupt_byte, short, tapealert or reposition)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 status 02 short 5\n",
         "test.vbus:4: a fault has one action; \"short\" is a second one"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 status 02 sense 3/11\n",
         "test.vbus:4: sense \"3/11\" is not KEY/ASC/ASCQ in hexadecimal"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 status 02 fmk\n",
         "test.vbus:4: fmk, eom, ili and info need \"sense\""},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 short 5 eom\n",
         "test.vbus:4: sense, fmk, eom, ili and info go with \"status\" only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 sometimes\n",
         "test.vbus:4: unknown option \"sometimes\" for a fault"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape serial \"" + std::string(65, 'S') + "\"\n",
         "test.vbus:3: serial \"" + std::string(65, 'S') + "\" is longer than 64 characters"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape serial \"\"\n", "test.vbus:3: serial \"\" is empty"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape serial \"A\tB\"\n",
         "test.vbus:3: serial \"A\tB\" has a character that is not printable ASCII"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape serial\n", "test.vbus:3: \"serial\" needs a value"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape tapealert\n", "test.vbus:3: \"tapealert\" needs a value"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape tapealert 0\n",
         "test.vbus:3: value \"0\" of \"tapealert\" is not a TapeAlert flag number (1 to 64)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape tapealert 20,65\n",
         "test.vbus:3: value \"65\" of \"tapealert\" is not a TapeAlert flag number (1 to 64)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape tapealert 3,,4\n",
         "test.vbus:3: value \"\" of \"tapealert\" is not a TapeAlert flag number (1 to 64)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 disk no_log_pages\n",
         "test.vbus:3: option \"no_log_pages\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 changer tapealert 20\n",
         "test.vbus:3: option \"tapealert\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault opcode 0A at 100 tapealert 2O\n",
         "test.vbus:4: value \"2O\" of \"tapealert\" is not a TapeAlert flag number (1 to 64)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 disk\nfault at 1 tapealert 20\n",
         "test.vbus:4: the fault action \"tapealert\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 status 02 tapealert 20\n",
         "test.vbus:4: a fault has one action; \"tapealert\" is a second one"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 tapealert 20 sense 3/0C/00\n",
         "test.vbus:4: sense, fmk, eom, ili and info go with \"status\" only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape tape_length_m 0\n", "test.vbus:3: \"tape_length_m\" must be above 0"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape density_mb_per_m 0\n",
         "test.vbus:3: \"density_mb_per_m\" must be above 0"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape density_mb_per_m 1.5\n",
         "test.vbus:3: value \"1.5\" of \"density_mb_per_m\" is not a number"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape min_stream_mbps 1000001\n",
         "test.vbus:3: value \"1000001\" of \"min_stream_mbps\" is out of range (0 to 1000000)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape reposition_m\n", "test.vbus:3: \"reposition_m\" needs a value"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape reposition_ms 3600001\n",
         "test.vbus:3: value \"3600001\" of \"reposition_ms\" is out of range (0 to 3600000)"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 disk min_stream_mbps 100\n",
         "test.vbus:3: option \"min_stream_mbps\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 processor\nfault at 1 reposition\n",
         "test.vbus:4: the fault action \"reposition\" applies to tape drives only"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 reposition short 5\n",
         "test.vbus:4: a fault has one action; \"short\" is a second one"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 reposition 5\n",
         "test.vbus:4: unknown option \"5\" for a fault"},
        {"adapter 0\nbus 0\ndevice 0:0:2:0 tape\nfault at 1 reposition eom\n",
         "test.vbus:4: sense, fmk, eom, ili and info go with \"status\" only"},
    };
    // clang-format on
    for (const BadDescription& c : cases) {
        // Declared inside the loop, so each case starts with an empty string and the comparison
        // below sees only that case's message.
        std::string error;
        // A rejected description must give no driver at all; streaming c.text makes the failure
        // output show which case broke.
        EXPECT_EQ(parse_virtual_bus(c.text, "test.vbus", error), nullptr) << c.text;
        // The comparison is exact, so wording, quoting and the ranges shown in a message all
        // count; rewording a parser message means changing its line in this table.
        EXPECT_EQ(error, c.error);
    }
}

// For a file that cannot be opened, the message starts with the path itself and carries no line
// number.
TEST(Description, MissingFileIsNamed) {
    std::string error;
    // The path under /nonexistent is expected not to exist on any machine that runs the tests.
    EXPECT_EQ(load_virtual_bus("/nonexistent/lab.vbus", error), nullptr);
    EXPECT_EQ(error, "/nonexistent/lab.vbus: cannot open the file");
}

// One description that uses each accepted form: a trailing # comment, a CRLF line ending,
// key=value beside "key value", a 0x prefix, a trailing h for hexadecimal, a quoted value with a
// space in it, and a backslash continuation.
TEST(Description, NumberFormsKeyValueAndComments) {
    Bench bench(
        "adapter 0 # the only one\r\n"
        "bus=0 initiator=0x07\n"
        "device 0:0:2:0 tape block_size=200h vendor=\"A B\" \\\n"
        "   capacity_kb 0x40 early_warning_kb 32   # tiny\n");
    // MODE SENSE(6) returns a 4-byte header and then the block descriptor, whose bytes 9 to 11
    // hold the block length. 00 02 00 is 512, so "200h" was read as hexadecimal 0x200 rather than
    // as decimal 200.
    bench.run(mode_sense(12).expect_bytes({{9, 0}, {10, 2}, {11, 0}}));
    // The vendor field of INQUIRY data starts at byte 8; "A B" arrives with its inner space, so
    // quotes keep the space instead of splitting the value into two tokens.
    bench.run(inquiry(36).expect_bytes({{8, 'A'}, {9, ' '}, {10, 'B'}}));
    // 64 KB medium with early warning at 32 KB.
    bench.run(write6(true, 64, 32768, 1));
    // 64 blocks of 512 bytes fill exactly 32 KB without a warning. One more block crosses the
    // early-warning point: it is still written (512 bytes moved), but it ends in CHECK CONDITION
    // with sense byte 2 = 0x40 (EOM bit set, key NO SENSE), ASC/ASCQ 00/02 and information 0.
    bench.run(write6(true, 1, 512, 1).expect_check(0x40, 0x00, 0x02, 0));
}

// Loads the example lab shipped in the source tree. Adapter 0 must show one bus holding an
// unclaimed tape at target 2, LUN 0, an unclaimed changer and a disk. Tape device 0 must sit on
// adapter 1, whose single bus holds only that device, claimed and at the same target.
TEST(Description, ExampleLabLoads) {
    std::string error;
    auto port = load_virtual_bus(std::string(ZV_SOURCE_DIR) + "/examples/virtual-lab.vbus", error);
    // ASSERT stops the test here, so the port is never dereferenced when loading failed; the
    // parser's message is printed with the failure.
    ASSERT_NE(port, nullptr) << error;
    port::Result result;
    port::DeviceHandle adapter0 = port::open_adapter(*port, 0, result);
    port::AdapterInquiry inquiry;
    ASSERT_TRUE(port->get_inquiry_data(adapter0.get(), inquiry).ok());
    ASSERT_EQ(inquiry.buses.size(), 1u);
    bool unclaimed_tape = false, unclaimed_changer = false, disk = false;
    for (const port::InquiryRecord& r : inquiry.buses[0].devices) {
        // The peripheral device type is the low five bits of INQUIRY byte 0: 0x01 is a
        // sequential-access (tape) device, 0x08 a medium changer and 0x00 a direct-access (disk)
        // device.
        const std::uint8_t type = r.inquiry[0] & 0x1F;
        if (type == 0x01 && r.target_id == 2 && r.lun == 0 && !r.claimed) unclaimed_tape = true;
        if (type == 0x08 && !r.claimed) unclaimed_changer = true;
        if (type == 0x00) disk = true;
    }
    // A single expectation covers all three findings, so a failure here does not say which kind of
    // device was missing.
    EXPECT_TRUE(unclaimed_tape && unclaimed_changer && disk);
    // Opens by tape device number, the number a description gives with tape_device, not by SCSI
    // address.
    port::DeviceHandle tape0 = port::open_tape(*port, 0, result);
    port::ScsiAddress address;
    ASSERT_TRUE(port->get_address(tape0.get(), address).ok());
    EXPECT_EQ(address.adapter, 1);
    port::DeviceHandle adapter1 = port::open_adapter(*port, 1, result);
    // The same inquiry object is filled again, this time for adapter 1.
    ASSERT_TRUE(port->get_inquiry_data(adapter1.get(), inquiry).ok());
    ASSERT_EQ(inquiry.buses.size(), 1u);
    ASSERT_EQ(inquiry.buses[0].devices.size(), 1u);
    EXPECT_TRUE(inquiry.buses[0].devices[0].claimed);
    // Matching the target id ties the claimed device on adapter 1 to the address that tape0
    // reported.
    EXPECT_EQ(inquiry.buses[0].devices[0].target_id, address.target);
}

}  // namespace
}  // namespace zv::emulator::testing
