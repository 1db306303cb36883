// Block mode: the MODE SELECT parameter list, the fixed bit, and the block
// size read back with MODE SENSE.
#include "tape/drive_mode.h"

#include <unistd.h>

#include <cstdio>

#include "session_fixture.h"
#include "tape/drive.h"
#include "tape/settings.h"
#include "tape/transfer.h"

namespace zv::test {
namespace {

// Tests reach the port, session, channels, console and output through the fixture's base; each
// test builds its own settings and drive, and a setting changed in the test body after
// construction, such as density_code, still shows up in the list that is sent.
class DriveModeTest : public OneDriveTest {
protected:
    frontend::TestSettings settings;
    // Declared after settings so that settings is constructed first; members are initialized in
    // declaration order, and the drive is handed settings when it is built.
    tape::Drive drive{session, settings};

    // The list the last MODE SELECT sent.
    std::vector<std::uint8_t> parameter_list() const {
        // Walks the sent commands newest first, so after a PF retry the list of the last MODE
        // SELECT (opcode 15h) is returned; commands with an empty CDB are skipped before byte 0 is
        // read.
        for (auto sent = port.sent.rbegin(); sent != port.sent.rend(); ++sent)
            if (!sent->cdb.empty() && sent->cdb[0] == 0x15) return sent->data_out;
        // With no MODE SELECT sent the list is empty, so an equality check against a 12-byte list
        // fails instead of matching.
        return {};
    }
};

const std::vector<std::uint8_t> CHECK_ILLEGAL_REQUEST = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                                         0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the plan of the default settings gives: 0x40 blocks of 0x400 bytes.
const tape::CommandTransfer DEFAULT_TRANSFER{0x400, 0x10000, 0x40};

// DEFAULT_TRANSFER is 0x10000 data bytes in blocks of 0x400, so each WRITE/READ CDB carries
// 0x10000 / 0x400 = 0x40 blocks, the value printed on the second line.
TEST_F(DriveModeTest, DefaultSettingsSelectFixedBlocksOf1024) {
    EXPECT_EQ(tape::set_block_mode(drive, DEFAULT_TRANSFER), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    // MODE SELECT(6) with byte 4 = 0Ch: a 4-byte header plus an 8-byte block descriptor, whose
    // length 08h is byte 3 of the list.
    EXPECT_EQ(port.sent[0].cdb, (std::vector<std::uint8_t>{0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}));
    EXPECT_EQ(port.sent[0].direction, port::Direction::out);
    EXPECT_EQ(parameter_list(),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}));
    const std::string expected =
        "setting block mode (density code = 0x0; logical block size = 0x400)\r\n"
        "setting maximum transfer lengths (write/read CDB = 0x40; data = 0x10000)\r\n";
    EXPECT_EQ(stream_text(console), expected);
    // The console and the output file receive the same text.
    EXPECT_EQ(stream_text(output), expected);
}

// Block size 0 selects variable mode: bytes 9-11 of the descriptor stay zero, the density code 4Ch
// lands in byte 4, and the CDB length equals the data length because each command moves a single
// block.
TEST_F(DriveModeTest, VariableBlockModeAndDensity) {
    settings.density_code = 0x4C;
    EXPECT_EQ(tape::set_block_mode(drive, {0, 0x3C000, 0x3C000}), 0);
    EXPECT_EQ(parameter_list(),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x08, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(stream_text(console),
              "setting block mode (density code = 0x4C; logical block size = 0x0)\r\n"
              "setting maximum transfer lengths (write/read CDB = 0x3C000; data = 0x3C000)\r\n");
}

TEST_F(DriveModeTest, RejectedModeSelectReportsTheListItSent) {
    // target_id 10 is printed in hex, so the error names "SCSI id A".
    settings.target_id = 10;
    settings.lun = 0;
    port.answers.push_back({.status = 0x02, .sense = CHECK_ILLEGAL_REQUEST});
    // Block size 0x123456 goes big-endian into descriptor bytes 9, 10 and 11, which are checked
    // next even though the drive refused the list.
    EXPECT_EQ(tape::set_block_mode(drive, {0x123456, 0x123456, 1}), -1);
    EXPECT_EQ(parameter_list()[9], 0x12);
    EXPECT_EQ(parameter_list()[10], 0x34);
    EXPECT_EQ(parameter_list()[11], 0x56);
    const std::string text = stream_text(output);
    const std::string error =
        "ERROR: unable to \"mode select\" requested block mode at SCSI id A LUN 0\r\n"
        "\r\n"
        "Win32 SRB status . 00 (no error)\r\n"
        "SRB targ status .. 02 (check condition)\r\n"
        "SRB sense key .... 05 (illegal request)\r\n"
        "\r\n"
        "000000: 70 00 05 00 | 00 00 00 0a | 00 00 00 00 | 26 00 00 00  p...........&...\r\n";
    ASSERT_GE(text.size(), error.size());
    // Searching for "ERROR" skips the progress lines printed before it, and comparing only
    // error.size() bytes ignores the rest of the sense dump.
    EXPECT_EQ(text.substr(text.find("ERROR"), error.size()), error);
    EXPECT_EQ(stream_text(console), text);
}

// Only ASC 24h earns a second MODE SELECT with the PF bit (10h in CDB byte 1), and only one: a
// second refusal returns -1.
TEST_F(DriveModeTest, PageFormatRetryOnlyForInvalidFieldInCdb) {
    // 5h 24h/00h: the drive wants PF set; the same list goes again with PF.
    const std::vector<std::uint8_t> invalid_field = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                                     0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int result;
        std::vector<std::uint8_t> second_byte_1;  // byte 1 of each MODE SELECT sent
    };
    // clang-format off
    const Case cases[] = {
        {"accepted as sent", {{}}, 0, {0x00}},
        {"PF wanted, then accepted", {{.status = 0x02, .sense = invalid_field}, {}}, 0, {0x00, 0x10}},
        {"PF wanted, then refused", {{.status = 0x02, .sense = invalid_field}, {.status = 0x02, .sense = invalid_field}},
         -1, {0x00, 0x10}},
        {"other refusal: no retry", {{.status = 0x02, .sense = CHECK_ILLEGAL_REQUEST}}, -1, {0x00}},
        {"failed call: no retry", {{.sent = false, .error_code = 1117}}, -1, {0x00}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the sent log is cleared; each case appends its answers, which are used up in order
        // by that case's commands.
        port.sent.clear();
        for (const Answer& answer : c.answers) port.answers.push_back(answer);
        EXPECT_EQ(tape::set_block_mode(drive, DEFAULT_TRANSFER), c.result);
        ASSERT_EQ(port.sent.size(), c.second_byte_1.size());
        for (std::size_t i = 0; i < port.sent.size(); ++i) {
            EXPECT_EQ(port.sent[i].cdb[0], 0x15);
            EXPECT_EQ(port.sent[i].cdb[1], c.second_byte_1[i]);
        }
        // The retry resends the very same 12-byte list, and parameter_list returns the last one
        // sent.
        EXPECT_EQ(parameter_list(),
                  (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}));
    }
}

// MODE SENSE(6) asks for 0Ch bytes; header byte 3 gives the descriptor length, 08h means the block
// length is in bytes 9-11 (0x000800 = 0x800), 00h means no descriptor and variable mode (0).
TEST_F(DriveModeTest, ReadBlockSizeFromTheBlockDescriptor) {
    struct Case {
        const char* name;
        Answer answer;
        std::uint32_t max_transfer_length;
        int result;
        // The block size above the transfer length is still written out (0x40000) before -1 is
        // returned; only a refused command leaves 0x999.
        std::uint32_t block_size;  // afterwards; 0x999 = kept
        std::string console;
    };
    const std::vector<std::uint8_t> descriptor_800 = {0x0B, 0x00, 0x10, 0x08, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
    const std::vector<std::uint8_t> descriptor_40000 = {0x0B, 0x00, 0x10, 0x08, 0x00, 0x00,
                                                        0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    // clang-format off
    const Case cases[] = {
        {"block length 800h", {.data = descriptor_800}, 0x10000, 0, 0x800, ""},
        {"header only: variable", {.data = {0x03, 0x00, 0x10, 0x00}}, 0x10000, 0, 0, ""},
        {"block length equal to the transfer length", {.data = descriptor_40000}, 0x40000, 0, 0x40000, ""},
        {"block length above the transfer length", {.data = descriptor_40000}, 0x10000, -1, 0x40000,
         "ERROR: logical block size cannot be greater than maximum write/read data\ntransfer length\n"},
        {"rejected", {.status = 0x02, .sense = CHECK_ILLEGAL_REQUEST}, 0x10000, -1, 0x999,
         "ERROR: unable to \"mode sense\" block mode at SCSI id 2 LUN 0\r\n\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* captured = std::tmpfile();
        channels.console = captured;
        port.answers.push_back(c.answer);
        std::uint32_t block_size = 0x999;
        EXPECT_EQ(tape::read_block_size(drive, c.max_transfer_length, block_size), c.result);
        EXPECT_EQ(port.sent.back().cdb, (std::vector<std::uint8_t>{0x1A, 0x00, 0x00, 0x00, 0x0C, 0x00}));
        EXPECT_EQ(block_size, c.block_size);
        // A prefix check, because the refused case goes on with the status block after the
        // expected line.
        EXPECT_EQ(stream_text(captured).substr(0, c.console.size()), c.console);
        if (c.result == 0) {
            EXPECT_EQ(stream_text(captured), "");
        }
        channels.console = console;
        std::fclose(captured);
    }
}

// In variable block mode each command moves one block of "/maxtl" bytes: a
// drive whose largest block is smaller would refuse the first WRITE.
TEST_F(DriveModeTest, VariableBlockLimitIsCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::uint32_t block_size;
        std::uint32_t max_transfer_length;
        std::vector<Answer> answers;  // READ BLOCK LIMITS, if sent
        std::size_t commands;
        int result;
        const char* message;
    };
    // Builds a READ BLOCK LIMITS answer: byte 0 zero, the largest block big-endian in bytes 1-3,
    // the smallest (1) in bytes 4-5.
    const auto limits = [](std::uint32_t largest) {
        return Answer{.opcode = 0x05,
                      .data = {0x00, static_cast<std::uint8_t>(largest >> 16), static_cast<std::uint8_t>(largest >> 8),
                               static_cast<std::uint8_t>(largest), 0x00, 0x01}};
    };
    // Fixed blocks send nothing; a largest block of 0 and a check condition both pass, so only a
    // stated limit below "/maxtl" refuses, suggesting that limit.
    const Case cases[] = {
        {"fixed blocks: nothing to check", 0x400, 0x10000, {}, 0, 0, ""},
        {"fits", 0, 0x10000, {limits(0x10000)}, 1, 0, ""},
        {"above the largest block",
         0,
         0x10000,
         {limits(0x8000)},
         1,
         -1,
         "ERROR: \"/maxtl\" 0x10000 is more than the drive's largest block in variable\r\n"
         "block mode (0x8000 bytes, from READ BLOCK LIMITS): use \"/maxtl 0x8000\" or less\r\n"},
        {"the drive gives no limit", 0, 0x10000, {limits(0)}, 1, 0, ""},
        {"the drive does not say", 0, 0x10000, {check(0x05, 0x05, 0x20, 0x00)}, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.sent.clear();
        // Replacing the queue and resetting answers_taken makes each case start from its own first
        // answer.
        port.answers = c.answers;
        port.answers_taken = 0;
        std::rewind(console);
        EXPECT_EQ(tape::check_variable_block_limit(drive, c.block_size, c.max_transfer_length), c.result);
        EXPECT_EQ(port.sent.size(), c.commands);
        if (c.commands > 0) {
            EXPECT_EQ(port.sent[0].cdb, (std::vector<std::uint8_t>{0x05, 0, 0, 0, 0, 0}));
        }
        const std::string console_text = stream_text(console);
        EXPECT_EQ(console_text.substr(0, std::string(c.message).size()), c.message);
        if (c.message[0] == '\0') {
            EXPECT_EQ(console_text, "");
        }
        ASSERT_EQ(ftruncate(fileno(console), 0), 0);
    }
}

// A transfer beyond what the host's path takes in one command fails at the
// first WRITE, in either block mode: refused before anything is written.
TEST_F(DriveModeTest, PathTransferLimitIsCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::uint32_t block_size;
        std::uint32_t max_transfer_length;
        std::uint64_t limit;
        const char* node;
        int result;
        const char* message;
    };
    const char* const source = "2048 segments of 4 KiB, SG_GET_SG_TABLESIZE of /dev/sg1";
    // Start-up has sent commands by then: the target has its handle.
    port.answers = {good(OP_TEST_UNIT_READY)};
    session.test_unit_ready();
    // In fixed mode the suggestion is rounded down to whole blocks: 0x800000 / 0x30000 = 42
    // blocks, 42 × 0x30000 = 0x7E0000; in variable mode it is the limit itself; a limit of 0 means
    // none is known, and an empty node is named "the drive's path".
    const Case cases[] = {
        {"the port knows no limit", 0, 0x1000000, 0, "", 0, ""},
        {"exactly the limit", 0, 0x800000, 0x800000, "/dev/nst0", 0, ""},
        {"above, variable blocks", 0, 0x1000000, 0x800000, "/dev/nst0", -1,
         "ERROR: \"/maxtl\" 0x1000000 is more than one command can carry through /dev/nst0\r\n"
         "(0x800000 bytes: 2048 segments of 4 KiB, SG_GET_SG_TABLESIZE of /dev/sg1): use \"/maxtl 0x800000\" or "
         "less\r\n"},
        {"above, fixed blocks: whole blocks only", 0x30000, 0xC00000, 0x800000, "/dev/sg1", -1,
         "ERROR: \"/maxtl\" 0xC00000 is more than one command can carry through /dev/sg1\r\n"
         "(0x800000 bytes: 2048 segments of 4 KiB, SG_GET_SG_TABLESIZE of /dev/sg1): use \"/maxtl 0x7E0000\" or "
         "less\r\n"},
        {"no node to name", 0, 0x20000, 0x10000, "", -1,
         "ERROR: \"/maxtl\" 0x20000 is more than one command can carry through the drive's path\r\n"
         "(0x10000 bytes: 2048 segments of 4 KiB, SG_GET_SG_TABLESIZE of /dev/sg1): use \"/maxtl 0x10000\" or "
         "less\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit's text is copied into the message inside the parentheses after the byte count.
        port.limit = {c.limit, source};
        port.node = c.node;
        port.sent.clear();
        std::rewind(console);
        std::rewind(output);
        // Both streams are rewound and emptied so each case's expected message must be their whole
        // content.
        ASSERT_EQ(ftruncate(fileno(console), 0), 0);
        ASSERT_EQ(ftruncate(fileno(output), 0), 0);
        EXPECT_EQ(tape::check_path_transfer_limit(drive, c.block_size, c.max_transfer_length), c.result);
        // The check sends no command; it relies only on the limit and node the port reports.
        EXPECT_TRUE(port.sent.empty());
        EXPECT_EQ(stream_text(console), c.message);
        EXPECT_EQ(stream_text(output), c.message);
    }
}

}  // namespace
}  // namespace zv::test
