// In-process checks of the scan with a scripted port: what the virtual bus
// cannot produce (ports without a text for a code, inquiry data with a zero
// byte in the identification, device nodes) and the limits of the adapter
// loop.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan.h"

namespace {

using zv::port::Handle;

using Address = std::tuple<int, int, int, int>;  // adapter, bus, target, LUN

zv::port::NodeFailure node_failure(const std::string& node_and_code) {
    zv::port::NodeFailure failure;
    failure.node = node_and_code.substr(0, node_and_code.find(' '));
    failure.error = zv::port::error_for_code(
        static_cast<std::uint32_t>(std::stoul(node_and_code.substr(node_and_code.find(' ') + 1))));
    return failure;
}

// Tape handles are 100 + the tape number; the adapter handle is 1.
constexpr Handle TAPE_HANDLES = 100;

class ScriptedPort : public zv::port::PortDriver {
public:
    std::map<int, zv::port::AdapterInquiry> adapters;         // by adapter number
    std::map<int, std::uint32_t> open_fails;                  // by adapter number: the code
    std::map<int, std::vector<std::string>> nodes_not_taken;  // by adapter number: "node code"
    std::map<std::uint32_t, std::string> texts;
    std::vector<int> opened;
    // Tape devices by number: the drive's address and its node.
    std::map<int, std::pair<Address, std::string>> tapes;
    std::map<int, std::string> tape_open_fails;  // by tape number: "node code"
    // Devices reached through an adapter: the generic node a command opens,
    // or "node code" for one the command cannot open.
    std::map<Address, std::string> generic_nodes;
    std::map<Address, std::string> generic_nodes_not_taken;
    // The answer to a command: the data, and a status other than GOOD.
    std::map<Address, std::vector<std::uint8_t>> answers;
    std::map<Address, std::uint8_t> statuses;
    std::vector<zv::port::PassThroughRequest> sent;
    std::vector<int> tapes_opened;
    // What the port keeps of a device without a command.
    std::map<Address, zv::port::StoredSerialPage> stored;
    int shared_opens = 0;

    zv::port::Result open_adapter(std::uint8_t number, Handle& handle) override {
        opened.push_back(number);
        failures.clear();
        for (const std::string& node : nodes_not_taken[number]) failures.push_back(node_failure(node));
        zv::port::Result result;
        if (auto fails = open_fails.find(number); fails != open_fails.end()) {
            result.error = zv::port::error_for_code(fails->second);
            return result;
        }
        auto found = adapters.find(number);
        if (found == adapters.end()) return zv::port::failure(zv::port::ErrorKind::not_found);
        current = &found->second;
        current_number = number;
        commanded.clear();
        handle = 1;
        return result;
    }
    zv::port::Result open_adapter_shared(std::uint8_t number, Handle& handle) override {
        ++shared_opens;
        return open_adapter(number, handle);
    }
    zv::port::StoredSerialPage stored_serial_page(Handle handle, const zv::port::ScsiAddress& device) const override {
        if (handle != 1) return {};
        const auto found = stored.find(Address{current_number, device.bus, device.target, device.lun});
        return found != stored.end() ? found->second : zv::port::StoredSerialPage{};
    }
    zv::port::Result open_tape(std::uint8_t number, Handle& handle) override {
        tapes_opened.push_back(number);
        failures.clear();
        if (auto fails = tape_open_fails.find(number); fails != tape_open_fails.end()) {
            failures.push_back(node_failure(fails->second));
            zv::port::Result result;
            result.error = failures.back().error;
            return result;
        }
        if (tapes.count(number) == 0) return zv::port::failure(zv::port::ErrorKind::not_found);
        handle = TAPE_HANDLES + number;
        return {};
    }
    zv::port::Result close(Handle) override { return {}; }
    zv::port::Result get_inquiry_data(Handle, zv::port::AdapterInquiry& data) override {
        data = *current;
        return {};
    }
    zv::port::Result get_address(Handle handle, zv::port::ScsiAddress& address) override {
        if (handle < TAPE_HANDLES) return zv::port::failure(zv::port::ErrorKind::not_supported);
        const auto [a, b, t, l] = tapes.at(static_cast<int>(handle - TAPE_HANDLES)).first;
        address = zv::port::ScsiAddress{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                        static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(l)};
        return {};
    }
    zv::port::Result pass_through(Handle handle, const zv::port::PassThroughRequest& request,
                                  zv::port::SenseArea&) override {
        sent.push_back(request);
        if (handle != 1) return zv::port::failure(zv::port::ErrorKind::not_supported);
        const Address device{current_number, request.path_id, request.target_id, request.lun};
        if (auto refused = generic_nodes_not_taken.find(device); refused != generic_nodes_not_taken.end()) {
            failures.push_back(node_failure(refused->second));
            zv::port::Result result;
            result.error = failures.back().error;
            return result;
        }
        if (generic_nodes.count(device) == 0) return zv::port::failure(zv::port::ErrorKind::not_found);
        commanded.push_back(device);
        zv::port::Result result;
        result.sent = true;
        if (auto status = statuses.find(device); status != statuses.end()) result.scsi_status = status->second;
        const std::vector<std::uint8_t>& data = answers[device];
        result.moved = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), request.data_length));
        std::memcpy(request.data_buffer, data.data(), result.moved);
        return result;
    }
    std::string error_text(std::uint32_t code) override {
        auto found = texts.find(code);
        return found == texts.end() ? std::string() : found->second;
    }
    const std::vector<zv::port::NodeFailure>& node_failures() const override { return failures; }
    std::string device_node(Handle handle, const zv::port::ScsiAddress& device) const override {
        if (handle >= TAPE_HANDLES) return tapes.at(static_cast<int>(handle - TAPE_HANDLES)).second;
        const Address address{current_number, device.bus, device.target, device.lun};
        for (const Address& done : commanded)
            if (done == address) return generic_nodes.at(address);
        return {};  // no command went there: no node open
    }

private:
    const zv::port::AdapterInquiry* current = nullptr;
    int current_number = 0;
    std::vector<Address> commanded;
    std::vector<zv::port::NodeFailure> failures;
};

// The unit serial number page as a device returns it.
std::vector<std::uint8_t> serial_page(std::uint8_t type, const std::string& serial) {
    std::vector<std::uint8_t> page(4 + serial.size());
    page[0] = type;
    page[1] = 0x80;
    page[3] = static_cast<std::uint8_t>(serial.size());
    std::memcpy(page.data() + 4, serial.data(), serial.size());
    return page;
}

zv::port::InquiryRecord record(std::uint8_t type, std::uint8_t target, std::uint8_t lun = 0, bool claimed = false) {
    zv::port::InquiryRecord device{};
    device.target_id = target;
    device.lun = lun;
    device.claimed = claimed;
    device.inquiry[0] = type;
    std::memcpy(device.inquiry + 8, "ZENTROVADEVICE", 14);
    return device;
}

class ScanWithScriptedPort : public ::testing::Test {
protected:
    ScriptedPort port;
};

const char* const TABLE_RULE = "------- --- -- --- ------ ---------------------------- -----------------------\n";
const char* const SUMMARY_RULE = "------- --- ----------------- ------------\n";
const char* const NODE_HEADING = "Adapter Bus ID LUN Type      Tape Node    Generic Node Serial Number\n";
const char* const NODE_RULE = "------- --- -- --- --------- ------------ ------------ ------------------------\n";

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    std::size_t start = text.find(from);
    if (start == std::string::npos) return "<no " + from + ">";
    start += from.size();
    std::size_t end = text.find(to, start);
    if (end == std::string::npos) return "<no " + to + ">";
    return text.substr(start, end - start);
}

}  // namespace

TEST_F(ScanWithScriptedPort, SystemErrorTexts) {
    port.texts[6] = "The handle is invalid.";
    port.texts[21] = "The device is not ready.\n";
    // An 80-character buffer holds 79 characters and the terminator.
    port.texts[31] = std::string(79, 'x');  // with its line end it does not fit: no text
    port.texts[33] = std::string(78, 'y');  // with its line end it just fits
    struct Case {
        const char* prefix;
        std::uint32_t code;
        std::string expected;
    } cases[] = {
        {"Error closing device handle: ", 6, "Error closing device handle: The handle is invalid.\n"},
        {"P: ", 21, "P: The device is not ready.\n"},
        {"Error getting inquiry data: ", 1117, "Error getting inquiry data: Error code 1117\n"},
        {nullptr, 6, "The handle is invalid.\n"},
        {nullptr, 99, "Error code 99\n"},
        {"P: ", 31, "P: Error code 31\n"},
        {"P: ", 33, "P: " + std::string(78, 'y') + "\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        zv::scan::print_system_error(port, c.prefix, c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << "code " << c.code;
    }
}

TEST_F(ScanWithScriptedPort, EveryAdapterNumberUpTo254IsTriedOnce) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zv::scan::run_scan(port), 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(port.opened.size(), 255u);
    EXPECT_EQ(port.opened.front(), 0);
    EXPECT_EQ(port.opened[9], 9);
    EXPECT_EQ(port.opened[100], 100);
    EXPECT_EQ(port.opened.back(), 254);
}

TEST_F(ScanWithScriptedPort, IdentificationStopsAtZeroByteOrAfter28Bytes) {
    zv::port::InquiryRecord cut{};
    cut.target_id = 1;
    std::memcpy(cut.inquiry,
                "\x01\x80\x05\x02\x1F\x00\x00\x00"
                "SHORT",
                13);  // zero from byte 13 on
    zv::port::InquiryRecord full{};
    full.target_id = 15;
    full.lun = 7;
    full.claimed = true;
    std::memcpy(full.inquiry, "\x08\x00\x02\x02\x1F\x00\x10\xFF", 8);
    std::memcpy(full.inquiry + 8, "VENDOR01PRODUCT-ID-16CHREV4", 27);
    full.inquiry[35] = '!';  // the last byte of the record, no terminator after it
    zv::port::AdapterInquiry adapter;
    adapter.buses.push_back({3, {cut, full}});
    port.adapters[2] = adapter;

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zv::scan::run_scan(port), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(between(out, TABLE_RULE, "\nAdapter Bus"),
              "    2    0   1  0    No   SHORT 01 80 05 02 1F 00 00 00\n"
              "    2    0   15  7    Yes  VENDOR01PRODUCT-ID-16CHREV4! 08 00 02 02 1F 00 10 FF\n");
    EXPECT_EQ(out.substr(out.find(SUMMARY_RULE) + std::strlen(SUMMARY_RULE)), "    2    0          2              3\n");
}

// What the scan could not open goes to standard error with the reason: an
// adapter that is there but failed (a missing one stays silent, one in use
// keeps its line in the table output), and each node that an adapter opened
// all the same could not take.
TEST_F(ScanWithScriptedPort, AdaptersAndNodesThatCannotBeOpenedAreNamed) {
    port.texts[5] = "permission denied (run as root or join the disk/tape group)";
    port.adapters[0] = zv::port::AdapterInquiry{{{7, {}}}};
    port.nodes_not_taken[0] = {"/dev/sg5 5", "/dev/sg6 1117"};
    port.open_fails[1] = 5;
    port.open_fails[2] = zv::port::ERROR_IN_USE;
    port.nodes_not_taken[2] = {"/dev/sg9 32"};
    port.open_fails[3] = 1117;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zv::scan::run_scan(port), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err,
              "Error opening /dev/sg5 of adapter 0: permission denied (run as root or join the disk/tape group)\n"
              "Error opening /dev/sg6 of adapter 0: Error code 1117\n"
              "Error opening adapter 1: permission denied (run as root or join the disk/tape group)\n"
              "Error opening adapter 3: Error code 1117\n");
    EXPECT_EQ(between(out, TABLE_RULE, "\nAdapter Bus"), "Adapter 2 is in use by another process.\n");
}

// Without "/nodes" the scan sends no command to any device and opens no tape
// device: it only lists what the adapters report.
TEST_F(ScanWithScriptedPort, WithoutNodesNoCommandIsSentAndNoTapeOpened) {
    port.adapters[0] = zv::port::AdapterInquiry{{{7, {record(0x01, 2, 0, true)}}}};
    port.generic_nodes[{0, 0, 2, 0}] = "/dev/sg1";
    port.tapes[0] = {{0, 0, 2, 0}, "/dev/nst0"};

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zv::scan::run_scan(port), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(port.tapes_opened.empty());
    EXPECT_EQ(out.find("Tape Node"), std::string::npos);
}

// A port with device nodes: the tape device's node where a tape device
// reaches the drive, the generic node its serial number INQUIRY went
// through, "-" where there is none; nodes that could not be opened are named
// on standard error once, with the reason.
TEST_F(ScanWithScriptedPort, NodeTableNamesTheNodesOfAPortThatHasThem) {
    port.texts[5] = "permission denied";
    port.texts[32] = "busy";
    zv::port::InquiryRecord lun1 = record(0x01, 4, 1);
    lun1.path_id = 1;
    port.adapters[0] = zv::port::AdapterInquiry{{{7, {record(0x00, 0, 0, true), record(0x01, 2, 0, true)}}, {7, {}}}};
    port.adapters[2] = zv::port::AdapterInquiry{{{7, {record(0x08, 3)}}, {6, {lun1}}}};
    // The disk's generic node is refused to this user (named once: the open
    // of the adapter already named it).
    port.nodes_not_taken[0] = {"/dev/sg0 5"};
    port.generic_nodes_not_taken[{0, 0, 0, 0}] = "/dev/sg0 5";
    port.generic_nodes[{0, 0, 2, 0}] = "/dev/sg1";
    port.answers[{0, 0, 2, 0}] = serial_page(0x01, "HU1234ABCD");
    port.tapes[0] = {{0, 0, 2, 0}, "/dev/nst0"};
    // A changer that refuses the page; a second tape drive whose generic
    // node another process holds and whose tape device is busy as well.
    port.generic_nodes[{2, 0, 3, 0}] = "/dev/sg4";
    port.statuses[{2, 0, 3, 0}] = 0x02;
    port.answers[{2, 0, 3, 0}] = serial_page(0x08, "NOT MEANT");  // what a refusal leaves is no serial
    port.generic_nodes_not_taken[{2, 1, 4, 1}] = "/dev/sg5 32";
    port.tape_open_fails[1] = "/dev/nst1 32";
    // A tape device whose drive no adapter lists.
    port.tapes[3] = {{9, 0, 1, 0}, "/dev/nst3"};

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zv::scan::run_scan(port, zv::scan::ScanOptions{true}), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(out.find(NODE_HEADING)),
              std::string(NODE_HEADING) + NODE_RULE +
                  "    0    0   0  0  disk      -            -            -\n"
                  "    0    0   2  0  tape      /dev/nst0    /dev/sg1     HU1234ABCD\n"
                  "    2    0   3  0  changer   -            /dev/sg4     -\n"
                  "    2    1   4  1  tape      -            -            -\n");
    EXPECT_EQ(err,
              "Error opening /dev/sg0 of adapter 0: permission denied\n"
              "Error opening /dev/sg5 of adapter 2: busy\n"
              "Error opening /dev/nst1: busy\n");
    ASSERT_EQ(port.tapes_opened.size(), 255u);
    EXPECT_EQ(port.tapes_opened.back(), 254);
}

// A serial number that the port keeps (the kernel read it when it found the
// device) is taken as it is, with the device's generic node: no command
// goes to that device. The adapters are opened shared, so that the commands
// the scan does send never keep a run from its drive.
TEST_F(ScanWithScriptedPort, StoredSerialNumbersNeedNoCommand) {
    port.adapters[0] = zv::port::AdapterInquiry{{{7, {record(0x01, 1, 0, true), record(0x08, 2), record(0x01, 3)}}}};
    port.stored[{0, 0, 1, 0}] = {serial_page(0x01, " HU1234ABCD "), "/dev/sg1"};
    port.stored[{0, 0, 2, 0}] = {serial_page(0x08, "CHG0001"), ""};  // no sg node
    port.generic_nodes[{0, 0, 3, 0}] = "/dev/sg3";                   // none kept: asked
    port.answers[{0, 0, 3, 0}] = serial_page(0x01, "ASKED");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zv::scan::run_scan(port, zv::scan::ScanOptions{true}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(out.find(NODE_RULE) + std::strlen(NODE_RULE)),
              "    0    0   1  0  tape      -            /dev/sg1     HU1234ABCD\n"
              "    0    0   2  0  changer   -            -            CHG0001\n"
              "    0    0   3  0  tape      -            /dev/sg3     ASKED\n");
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].target_id, 3);
    EXPECT_EQ(port.shared_opens, 255);
    EXPECT_EQ(port.opened.size(), 255u);
}

// The serial number INQUIRY: EVPD page 80h, 255 bytes in, sent to the
// device's own path id, target and LUN through its adapter.
TEST_F(ScanWithScriptedPort, SerialNumberInquiryIsEvpdPage80h) {
    zv::port::InquiryRecord device = record(0x01, 5, 3);
    device.path_id = 2;
    port.adapters[1] = zv::port::AdapterInquiry{{{7, {}}, {7, {}}, {7, {device}}}};
    port.generic_nodes[{1, 2, 5, 3}] = "/dev/sg2";
    port.answers[{1, 2, 5, 3}] = serial_page(0x01, "X");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zv::scan::run_scan(port, zv::scan::ScanOptions{true}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(port.sent.size(), 1u);
    const zv::port::PassThroughRequest& request = port.sent[0];
    EXPECT_EQ(std::vector<int>(request.cdb, request.cdb + request.cdb_length),
              (std::vector<int>{0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(request.direction, zv::port::Direction::in);
    EXPECT_EQ(request.data_length, 255u);
    EXPECT_EQ(std::make_tuple(request.path_id, request.target_id, request.lun), std::make_tuple(2, 5, 3));
    EXPECT_NE(out.find("    1    2   5  3  tape      -            /dev/sg2     X\n"), std::string::npos) << out;
}

TEST(UnitSerialFromPage, PrintableTextWithoutSurroundingBlanks) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> page;
        std::uint32_t moved;  // 0: the whole page
        std::string expected;
    } cases[] = {
        {"plain", serial_page(0x01, "HU1234ABCD"), 0, "HU1234ABCD"},
        {"right-aligned with leading blanks", serial_page(0x01, "    A1 B2"), 0, "A1 B2"},
        {"blank-padded", serial_page(0x01, "A1  "), 0, "A1"},
        {"zero-padded", {0x01, 0x80, 0, 6, 'A', '1', 0, 0, 'Z', 'Z'}, 0, "A1"},
        {"only blanks", serial_page(0x01, "    "), 0, ""},
        {"empty page", serial_page(0x01, ""), 0, ""},
        {"another page", {0x01, 0x83, 0, 2, 'A', 'B'}, 0, ""},
        {"shorter than a header", {0x01, 0x80, 0}, 0, ""},
        {"cut short: only what arrived", serial_page(0x01, "ABCDEF"), 7, "ABC"},
        {"two-byte page length", {0x01, 0x80, 0x01, 0x00, 'A', 'B'}, 0, "AB"},
        {"control and high bytes shown as ?", {0x01, 0x80, 0, 4, 'A', 0x07, 0xE9, 'B'}, 0, "A??B"},
    };
    for (const Case& c : cases) {
        const std::uint32_t moved = c.moved != 0 ? c.moved : static_cast<std::uint32_t>(c.page.size());
        EXPECT_EQ(zv::scan::unit_serial_from_page(c.page.data(), moved), c.expected) << c.name;
    }
}

TEST(PeripheralTypeName, ShortNameOrHexadecimalType) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x00, "disk"},
        {0x01, "tape"},
        {0x03, "processor"},
        {0x05, "cd/dvd"},
        {0x08, "changer"},
        {0x0D, "enclosure"},
        {0x0A, "0Ah"},
        {0x0F, "0Fh"},
        {0x1F, "1Fh"},
        // The qualifier (bits 7-5) does not change the type.
        {0x21, "tape"},
        {0x7F, "1Fh"},
    };
    for (const auto& [peripheral, expected] : cases)
        EXPECT_EQ(zv::scan::peripheral_type_name(peripheral), expected) << static_cast<int>(peripheral);
}
