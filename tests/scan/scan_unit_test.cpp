// In-process checks of the scan with a scripted port: what the virtual bus
// cannot produce (ports without a text for a code, inquiry data with a zero
// byte in the identification) and the limits of the adapter loop.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The scan is a program of its own, not part of the core library.
#include "scan/adapter_scan.cpp"  // NOLINT(bugprone-suspicious-include)
#include "scan/system_error.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

using zv::port::Handle;

class ScriptedPort : public zv::port::PortDriver {
public:
    std::map<int, zv::port::AdapterInquiry> adapters;         // by adapter number
    std::map<int, std::uint32_t> open_fails;                  // by adapter number: the code
    std::map<int, std::vector<std::string>> nodes_not_taken;  // by adapter number: "node code"
    std::map<std::uint32_t, std::string> texts;
    std::vector<int> opened;

    zv::port::Result open_adapter(std::uint8_t number, Handle& handle) override {
        opened.push_back(number);
        failures.clear();
        for (const std::string& node : nodes_not_taken[number]) {
            zv::port::NodeFailure failure;
            failure.node = node.substr(0, node.find(' '));
            failure.error =
                zv::port::error_for_code(static_cast<std::uint32_t>(std::stoul(node.substr(node.find(' ') + 1))));
            failures.push_back(failure);
        }
        zv::port::Result result;
        if (auto fails = open_fails.find(number); fails != open_fails.end()) {
            result.error = zv::port::error_for_code(fails->second);
            return result;
        }
        auto found = adapters.find(number);
        if (found == adapters.end()) return zv::port::failure(zv::port::ErrorKind::not_found);
        current = &found->second;
        handle = 1;
        return result;
    }
    zv::port::Result open_tape(std::uint8_t, Handle&) override {
        return zv::port::failure(zv::port::ErrorKind::not_found);
    }
    zv::port::Result close(Handle) override { return {}; }
    zv::port::Result get_inquiry_data(Handle, zv::port::AdapterInquiry& data) override {
        data = *current;
        return {};
    }
    zv::port::Result get_address(Handle, zv::port::ScsiAddress&) override {
        return zv::port::failure(zv::port::ErrorKind::not_supported);
    }
    zv::port::Result pass_through(Handle, const zv::port::PassThroughRequest&, zv::port::SenseArea&) override {
        return zv::port::failure(zv::port::ErrorKind::not_supported);
    }
    std::string error_text(std::uint32_t code) override {
        auto found = texts.find(code);
        return found == texts.end() ? std::string() : found->second;
    }
    const std::vector<zv::port::NodeFailure>& node_failures() const override { return failures; }

private:
    const zv::port::AdapterInquiry* current = nullptr;
    std::vector<zv::port::NodeFailure> failures;
};

class ScanWithScriptedPort : public ::testing::Test {
protected:
    ScriptedPort port;
};

const char* const TABLE_RULE = "------- --- -- --- ------ ---------------------------- -----------------------\n";
const char* const SUMMARY_RULE = "------- --- ----------------- ------------\n";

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
