// The status block after a failed command, dump included.
#include <memory>

#include "emulator/virtual_bus.h"
#include "scsi/linux/linux_sg.h"
#include "session_fixture.h"

namespace zv::test {
namespace {

class StatusReportTest : public OneDriveTest {
protected:
    void expect_report(const std::string& expected) {
        session.report_command_status();
        EXPECT_EQ(stream_text(console), expected);
        EXPECT_EQ(stream_text(output), expected);
    }
};

// Blank fields of a short dump row: 12 missing bytes after the first group
// of four are two blank separators and twelve blank fields.
const std::string EIGHT_ZEROS_ROW =
    "000000: 00 00 00 00 | 00 00 00 00 "
    "                            "
    " ........        \r\n";

TEST_F(StatusReportTest, UnregisteredTarget) {
    target(0, 5);
    session.test_unit_ready();
    expect_report(
        "\r\n"
        "Win32 SRB status . 02 (device not found)\r\n"
        "SRB targ status .. 00 (no error)\r\n"
        "SRB sense key .... 00 (no sense)\r\n"
        "\r\n" +
        EIGHT_ZEROS_ROW);
}

TEST_F(StatusReportTest, FilemarkWithIncorrectLengthAndValidInformation) {
    // Fixed-format sense: valid, NO SENSE with FMK and ILI, information 00008000h,
    // additional length 10, ASC/ASCQ 00h/01h.
    const std::vector<std::uint8_t> sense = {0xF0, 0x00, 0xA0, 0x00, 0x00, 0x80, 0x00, 0x0A, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    port.answers.push_back({.status = 0x02, .sense = sense, .transferred = 0x8000});
    static std::uint8_t data[0x10000];
    session.read_data(data, 0x40, sizeof data, true);
    expect_report(
        "\r\n"
        "Win32 SRB status . 00 (no error)\r\n"
        "SRB targ status .. 02 (check condition)\r\n"
        "SRB sense key .... A0 (no sense); FMK; ILI; true CDB xfer = 8000\r\n"
        "\r\n"
        "000000: f0 00 a0 00 | 00 80 00 0a | 00 00 00 00 | 00 01 00 00  \xF0.\xA0.............\r\n"
        "000010: 00 00 "
        "      "
        "  "
        "            "
        "  "
        "            "
        "  "
        "            "
        " ..              \r\n");
}

// Descriptor format: the key byte and the flags as the fixed-format report
// above shows them, from the header and the stream commands descriptor, and
// the true transfer length after the information descriptor's valid bit;
// the dump shows the bytes as they came (additional length 16: 24 bytes).
TEST_F(StatusReportTest, DescriptorSenseShowsItsFieldsDecodedAndItsBytesAsTheyCame) {
    const std::vector<std::uint8_t> sense = {0x72, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x04, 0x02, 0x00, 0xA0,
                                             0x00, 0x0A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
    port.answers.push_back({.status = 0x02, .sense = sense, .transferred = 0x8000});
    static std::uint8_t data[0x10000];
    session.read_data(data, 0x40, sizeof data, true);
    expect_report(
        "\r\n"
        "Win32 SRB status . 00 (no error)\r\n"
        "SRB targ status .. 02 (check condition)\r\n"
        "SRB sense key .... A0 (no sense); FMK; ILI; true CDB xfer = 8000\r\n"
        "\r\n"
        "000000: 72 00 00 01 | 00 00 00 10 | 04 02 00 a0 | 00 0a 80 00  r..........\xA0....\r\n"
        "000010: 00 00 00 00 | 00 00 80 00                              ........        \r\n");
}

TEST_F(StatusReportTest, CodesAndFlags) {
    struct Case {
        const char* name;
        Answer answer;
        std::string lines;  // the three lines after the leading blank line
    };
    const std::vector<std::uint8_t> medium_error = {0x70, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> eom_unit_attention = {0x70, 0x00, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00};
    // clang-format off
    const Case cases[] = {
        {"reservation conflict", {.status = 0x18},
         "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 18 (UNKNOWN STATUS!!!)\r\n"
         "SRB sense key .... 00 (no sense)\r\n"},
        {"ILI error code", {.sent = false, .error_code = 1106},
         "Win32 SRB status . 452 (ILI)\r\nSRB targ status .. 00 (no error)\r\nSRB sense key .... 00 (no sense)\r\n"},
        {"unknown error code", {.sent = false, .error_code = 1117},
         "Win32 SRB status . 45D (unknown error)\r\nSRB targ status .. 00 (no error)\r\n"
         "SRB sense key .... 00 (no sense)\r\n"},
        {"in use", {.sent = false, .error_code = 32},
         "Win32 SRB status . 20 (device is in use by another process)\r\nSRB targ status .. 00 (no error)\r\n"
         "SRB sense key .... 00 (no sense)\r\n"},
        {"busy", {.status = 0x08},
         "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 08 (LUN busy)\r\nSRB sense key .... 00 (no sense)\r\n"},
        {"medium error, no valid bit", {.status = 0x02, .sense = medium_error},
         "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 02 (check condition)\r\n"
         "SRB sense key .... 43 (medium error); EOM\r\n"},
        {"unit attention at end of medium", {.status = 0x02, .sense = eom_unit_attention},
         "Win32 SRB status . 00 (no error)\r\nSRB targ status .. 02 (check condition)\r\n"
         "SRB sense key .... 46 (unit attention); EOM\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.answers.push_back(c.answer);
        session.test_unit_ready();
        std::FILE* report = std::tmpfile();
        channels.console = report;
        session.report_command_status();
        const std::string text = stream_text(report);
        channels.console = console;
        std::fclose(report);
        EXPECT_EQ(text.substr(0, 2 + c.lines.size() + 2), "\r\n" + c.lines + "\r\n");
        // An 8-byte sense dump follows: one row.
        EXPECT_EQ(text.substr(2 + c.lines.size() + 2, 8), "000000: ");
        EXPECT_EQ(text.size(), 2 + c.lines.size() + 2 + 81);
    }
}

TEST_F(StatusReportTest, LongAdditionalLengthDumpsTheWholeStructureOnly) {
    std::vector<std::uint8_t> sense(255, 0x00);
    sense[0] = 0x70;
    sense[7] = 250;
    port.answers.push_back({.status = 0x02, .sense = sense});
    session.test_unit_ready();
    session.report_command_status();
    const std::string text = stream_text(console);
    const std::size_t last_row = text.rfind("0000F0: ");
    ASSERT_NE(last_row, std::string::npos);
    EXPECT_EQ(text.size() - last_row, 81u);  // a full last row, nothing after it
    EXPECT_EQ(text.find("000100: "), std::string::npos);
}

TEST(StatusTexts, Lookups) {
    EXPECT_EQ(scsi::error_code_text(0, nullptr), "no error");
    EXPECT_EQ(scsi::error_code_text(19, nullptr), "write protect");
    EXPECT_EQ(scsi::error_code_text(50, nullptr), "function not supported");
    EXPECT_EQ(scsi::error_code_text(1100, nullptr), "EOM");
    EXPECT_EQ(scsi::error_code_text(1112, nullptr), "no media in drive");
    EXPECT_EQ(scsi::error_code_text(1113, nullptr), "unknown error");
    EXPECT_STREQ(scsi::target_status_text(0x04), "condition met for pre-fetch SCSI commands");
    EXPECT_STREQ(scsi::target_status_text(0x22), "command terminated");
    EXPECT_STREQ(scsi::target_status_text(0x28), "queue full");
    EXPECT_STREQ(scsi::SENSE_KEY_NAMES[8], "blank check");
    EXPECT_STREQ(scsi::SENSE_KEY_NAMES[13], "volume overflow");
    EXPECT_STREQ(scsi::SENSE_KEY_NAMES[15], "reserved");
}

// A port with texts for some codes, one of them in the report's own table.
TEST(StatusTexts, CodesOutsideTheTableTakeThePortText) {
    FakePort text_port;
    text_port.error_texts = {{0x20000002, "transfer too large for the kernel: lower \"/maxtl\""},
                             {5, "some port text"},
                             {1117, "some port text"},
                             {32, "the port's in-use text"}};
    EXPECT_EQ(scsi::error_code_text(0x20000002, &text_port), "transfer too large for the kernel: lower \"/maxtl\"");
    EXPECT_EQ(scsi::error_code_text(5, &text_port), "some port text");
    EXPECT_EQ(scsi::error_code_text(1117, &text_port), "some port text");
    EXPECT_EQ(scsi::error_code_text(0x20000099, &text_port), "unknown error");  // the port has no text for it
    EXPECT_EQ(scsi::error_code_text(32, &text_port), "device is in use by another process");  // the table first
    EXPECT_EQ(scsi::error_code_text(0x20000002, nullptr), "unknown error");
}

// The one table of codes: a code names one error and an error has one code,
// or error_code() and error_for_code() would not take each other back.
TEST(ErrorTable, OneRowPerCodeAndPerError) {
    std::vector<std::uint32_t> codes = {0,    2,    5,    6,    19,   32,         50,         87,        1100,
                                        1101, 1102, 1103, 1104, 1105, 1106,       1107,       1108,      1109,
                                        1110, 1111, 1112, 1117, 1167, 0x20000001, 0x20000002, 0x20000003};
    for (const std::uint32_t code : codes) {
        const port::PortError error = port::error_for_code(code);
        EXPECT_EQ(port::error_code(error), code) << code;
        const port::ErrorCode* row = port::find_error_code(code);
        // The report's own codes have their words; the others come from the port.
        if (row != nullptr && row->status_report) {
            EXPECT_NE(row->text, nullptr) << code;
        }
    }
    // Codes no port produces have no row: nothing to name.
    EXPECT_EQ(port::find_error_code(1), nullptr);
    EXPECT_EQ(port::find_error_code(1167), nullptr);
}

// Every code either port driver produces has a text in the report.
TEST(StatusTexts, EveryCodeOfBothPortsIsNamed) {
    std::unique_ptr<port::PortDriver> linux_port = port::make_linux_sg_port();
    std::string error;
    std::unique_ptr<port::PortDriver> virtual_port = emulator::parse_virtual_bus("adapter 0\n", "t.vbus", error);
    ASSERT_NE(virtual_port, nullptr) << error;
    const struct {
        port::PortDriver* port;
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {linux_port.get(), 5, "permission denied (run as root or join the disk/tape group)"},
        {linux_port.get(), 6, "invalid handle"},
        {linux_port.get(), 87, "invalid parameter"},
        {linux_port.get(), 0x20010005, "system error 5: Input/output error"},
        {virtual_port.get(), 6, "The handle is invalid."},
        {virtual_port.get(), 87, "The parameter is incorrect."},
        {virtual_port.get(), 1117, "The request could not be performed because of an I/O device error."},
    };
    for (const auto& c : cases) EXPECT_EQ(scsi::error_code_text(c.code, c.port), c.text) << c.code;
}

}  // namespace
}  // namespace zv::test
