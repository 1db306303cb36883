// End-to-end runs of zvscan on virtual bus descriptions. Expected outputs are
// spelled out row by row from the program's printf formats.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_run.h"

namespace {

using zv::test::CapturedRun;

// Runs zvscan with the given arguments and returns its standard output, standard error and exit
// status, as captured by test::run_captured. The working directory is the system temporary
// directory; every fixture path the tests pass is absolute, built from ZV_TESTDATA_DIR, so it does
// not depend on that directory.
CapturedRun run_zvscan(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZVSCAN_BIN};
    // The binary comes first, so argv[0] is ZVSCAN_BIN and the arguments follow it in order.
    argv.insert(argv.end(), args.begin(), args.end());
    return zv::test::run_captured(argv, std::filesystem::temp_directory_path());
}

// The banner and column headings that open the standard output of every parameter row below, even
// with no adapters at all. The banner lines end in \r\n and the rest in \n; the comparison is byte
// for byte, so neither kind of line end may be changed.
const std::string HEAD =
    "\r\n"
    "============================================================================"
    "\r\n\r\n       -- ZENTROVA SCSI HOST ADAPTER SCAN PROGRAM V1.00 (Win32) --\r\n"
    "\n"
    "Adapter Bus ID LUN Driver Device Identification        Inquiry Header\n"
    "------- --- -- --- ------ ---------------------------- -----------------------\n";

// The summary headings, printed after the device rows once the adapter loop finishes; the leading
// empty line separates them from those rows. The close-failure rows have no summary at all,
// because the scan stops at the handle it cannot close.
const std::string SUMMARY_HEAD =
    "\n"
    "Adapter Bus Number of Devices Initiator ID\n"
    "------- --- ----------------- ------------\n";

// The device node table's headings, printed only with "/nodes" and after the summary; with no
// devices they appear with no rows under them (NodesWithoutDevices).
const std::string NODE_HEAD =
    "\n"
    "Adapter Bus ID LUN Type      Tape Node    Generic Node Serial Number\n"
    "------- --- -- --- --------- ------------ ------------ ------------------------\n";

// nodes.vbus: its two tables, the same with "/nodes" or without.
const std::string NODES_FIXTURE_TABLES =
    HEAD +
    "    0    0   0  0    Yes  ZENTROVAVIRTUAL DISK    1.00 00 00 05 02 1F 00 00 00\n"
    "    0    0   2  0    Yes  ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
    "    0    0   4  0    No   ZENTROVAVIRTUAL CHANGER 1.00 08 80 05 02 1F 00 00 00\n"
    "    0    0   5  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
    "    0    0   6  0    No   ZENTROVAVIRTUAL DEVICE  1.00 05 00 05 02 1F 00 00 00\n"
    "    1    1   3  1    Yes  ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
    "    1    1   9  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n" +
    SUMMARY_HEAD +
    "    0    0          5              7\n"
    "    1    0          0              7\n"
    "    1    1          2              6\n";

// The virtual bus has no device nodes: both node columns show "-", also for
// the drive reached as tape device 0. A serial number is the one given, or
// "ZV" and the address; "-" for the drive that refuses the page (0:0:5:0)
// and the one whose command cannot be sent (1:1:9:0).
const std::string NODES_FIXTURE_NODE_TABLE = NODE_HEAD +
                                             "    0    0   0  0  disk      -            -            ZV00000000\n"
                                             "    0    0   2  0  tape      -            -            HU1234ABCD\n"
                                             "    0    0   4  0  changer   -            -            CHG 0001\n"
                                             "    0    0   5  0  tape      -            -            -\n"
                                             "    0    0   6  0  cd/dvd    -            -            ZV00000600\n"
                                             "    1    1   3  1  tape      -            -            ZV01010301\n"
                                             "    1    1   9  0  tape      -            -            -\n";

// Tape device 2 is held by another process (its text does not fit the
// message buffer, so the code is shown).
const std::string NODES_FIXTURE_ERR = "Error opening tape device 2: Error code 32\n";

}  // namespace

// One run of zvscan: its arguments are args_before, "/vbus", the fixture's full path and
// args_after, in that order, and all three results are compared exactly.
struct ScanCase {
    // Also becomes the GoogleTest parameter name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args_before;  // ignored arguments around "/vbus <file>"
    const char* fixture;
    // "/nodes" gives the same output here as in args_before (rows Nodes and NodesBeforeBus).
    std::vector<std::string> args_after;
    // The whole standard output. For example, in GapAboveTen the summary lists adapters 0 to 9
    // with 0 devices and initiator ID 7, then 10 and 12, but no row for 11.
    std::string expected_out;
    // Empty when nothing may be written to standard error; a failed inquiry writes there yet still
    // leaves status 0.
    std::string expected_err;
    // In the rows here, 1 comes only from a device handle that cannot be closed; an adapter in use
    // or a failed inquiry still gives 0.
    int expected_status;
};

// Lets GoogleTest show a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each row of the instantiation runs PrintsTablesAndExitStatus once, named after
// ScanCase::name by the lambda at the end of INSTANTIATE_TEST_SUITE_P.
class ScanRun : public ::testing::TestWithParam<ScanCase> {};

// Each row starts its own zvscan process, so no state carries from one row to the next.
TEST_P(ScanRun, PrintsTablesAndExitStatus) {
    const ScanCase& c = GetParam();
    // args_before go in ahead of "/vbus"; OtherArgumentsIgnored puts "/?" and "-x" there and
    // "extra" after, and expects the same output as NoAdapters.
    std::vector<std::string> args = c.args_before;
    args.push_back("/vbus");
    // The description is passed by absolute path, so the temporary working directory does not
    // affect which file is read.
    args.push_back(std::string(ZV_TESTDATA_DIR) + "/" + c.fixture);
    args.insert(args.end(), c.args_after.begin(), c.args_after.end());
    CapturedRun result = run_zvscan(args);
    // EXPECT rather than ASSERT: a failing row reports its output, error text and status together.
    EXPECT_EQ(result.out, c.expected_out);
    EXPECT_EQ(result.err, c.expected_err);
    EXPECT_EQ(result.exit_status, c.expected_status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    VirtualBus, ScanRun,
    ::testing::Values(
        ScanCase{"NoAdapters", {}, "no-adapters.vbus", {}, HEAD + SUMMARY_HEAD, "", 0},
        ScanCase{"OtherArgumentsIgnored", {"/?", "-x"}, "no-adapters.vbus", {"extra"}, HEAD + SUMMARY_HEAD, "", 0},
        ScanCase{"AdaptersZeroAndThree", {}, "adapters-0-and-3.vbus", {},
                 HEAD +
                     "    0    0   2  0    No   ACME    DAT 72          A1   01 80 05 02 1F 00 00 00\n"
                     "    3    0   1  0    No   ZENTROVAVIRTUAL DISK    1.00 00 00 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD +
                     "    0    0          1              7\n"
                     "    3    0          1              6\n",
                 "", 0},
        ScanCase{"GapAboveTen", {}, "gap-above-ten.vbus", {},
                 HEAD +
                     "   10    0   0  0    No   ZENTROVAENCLOSURE       0.10 03 00 05 02 1F 00 00 00\n"
                     "   12    0   1  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD +
                     "    0    0          0              7\n"
                     "    1    0          0              7\n"
                     "    2    0          0              7\n"
                     "    3    0          0              7\n"
                     "    4    0          0              7\n"
                     "    5    0          0              7\n"
                     "    6    0          0              7\n"
                     "    7    0          0              7\n"
                     "    8    0          0              7\n"
                     "    9    0          0              7\n"
                     "   10    0          1             15\n"
                     "   12    0          1              5\n",
                 "", 0},
        ScanCase{"LastAdapterNumber", {}, "last-adapter.vbus", {},
                 HEAD +
                     "   254    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD + "   254    0          1              7\n",
                 "", 0},
        ScanCase{"TwoBusesDevicesOnBusZeroOnly", {}, "two-buses.vbus", {},
                 HEAD +
                     "    0    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "    0    0   4  1    No   ZENTROVAVIRTUAL CHANGER 1.00 08 80 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD +
                     "    0    0          2              7\n"
                     "    0    1          0              5\n",
                 "", 0},
        ScanCase{"ClaimedAndUnclaimed", {}, "claimed.vbus", {},
                 HEAD +
                     "    0    0   3  0    Yes  ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "    0    0   5  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "    0    0   12  7    No   ZENTROVALAST LUN        9.99 01 80 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD + "    0    0          3              7\n",
                 "", 0},
        ScanCase{"AdapterInUse", {}, "in-use.vbus", {},
                 HEAD +
                     "    0    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "Adapter 1 is in use by another process.\n" +
                     SUMMARY_HEAD +
                     "    0    0          1              7\n"
                     "    2    0          0              6\n",
                 "", 0},
        ScanCase{"InquiryFails", {}, "inquiry-fails.vbus", {},
                 HEAD +
                     "    1    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n" +
                     SUMMARY_HEAD + "    1    0          1              7\n",
                 "Error getting inquiry data: The request could not be performed because of an I/O device error.\n",
                 0},
        ScanCase{"CloseFails", {}, "close-fails.vbus", {},
                 HEAD +
                     "    0    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "    1    0   4  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n",
                 "Error closing device handle: The handle is invalid.\n", 1},
        ScanCase{"CloseFailsAfterFailedInquiry", {}, "inquiry-and-close-fail.vbus", {}, HEAD,
                 "Error getting inquiry data: The request could not be performed because of an I/O device error.\n"
                 "Error closing device handle: The handle is invalid.\n",
                 1},
        // "/nodes": the device node table after the two tables, which stay
        // as they are without it.
        ScanCase{"Nodes", {}, "nodes.vbus", {"/nodes"}, NODES_FIXTURE_TABLES + NODES_FIXTURE_NODE_TABLE,
                 NODES_FIXTURE_ERR, 0},
        ScanCase{"NodesBeforeBus", {"/nodes"}, "nodes.vbus", {}, NODES_FIXTURE_TABLES + NODES_FIXTURE_NODE_TABLE,
                 NODES_FIXTURE_ERR, 0},
        ScanCase{"NodesFixtureWithoutNodes", {}, "nodes.vbus", {}, NODES_FIXTURE_TABLES, "", 0},
        ScanCase{"NodesWithoutDevices", {}, "no-adapters.vbus", {"/nodes"}, HEAD + SUMMARY_HEAD + NODE_HEAD, "", 0},
        ScanCase{"NodesWithAdapterInUse", {}, "in-use.vbus", {"/nodes"},
                 HEAD +
                     "    0    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "Adapter 1 is in use by another process.\n" +
                     SUMMARY_HEAD +
                     "    0    0          1              7\n"
                     "    2    0          0              6\n" +
                     NODE_HEAD + "    0    0   2  0  tape      -            -            ZV00000200\n",
                 "", 0},
        // The scan ends at the handle that cannot be closed: no node table.
        ScanCase{"NodesCloseFails", {}, "close-fails.vbus", {"/nodes"},
                 HEAD +
                     "    0    0   2  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n"
                     "    1    0   4  0    No   ZENTROVAVIRTUAL TAPE    1.00 01 80 05 02 1F 00 00 00\n",
                 "Error closing device handle: The handle is invalid.\n", 1}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ScanArguments, UnreadableDescriptionEndsWithItsErrorLine) {
    // The test expects this file to be absent, so zvscan cannot open it.
    const std::string file = std::string(ZV_TESTDATA_DIR) + "/missing.vbus";
    CapturedRun result = run_zvscan({"/vbus", file});
    // Nothing on standard output, not even HEAD: the description is read before any table is
    // printed.
    EXPECT_EQ(result.out, "");
    // The message begins with the path exactly as it was passed.
    EXPECT_EQ(result.err, file + ": cannot open the file\n");
    // Unlike an adapter in use, which leaves status 0, an unreadable description ends the run with
    // 1.
    EXPECT_EQ(result.exit_status, 1);
}
