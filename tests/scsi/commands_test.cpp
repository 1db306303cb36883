// The command builders: CDB bytes, data length, buffer and direction.
#include <functional>
#include <set>

#include "session_fixture.h"

namespace zv::test {
namespace {

class CommandsTest : public SessionTest {
protected:
    void SetUp() override {
        // Three logical units, 0, 3 and 7, of one unclaimed tape-type device at SCSI id 2 on
        // adapter 0, so the cases below can reach each LUN the builders encode.
        port.adapters[0].buses.push_back({7,
                                          {FakePort::device(2, 0, 0x01, false), FakePort::device(2, 3, 0x01, false),
                                           FakePort::device(2, 7, 0x01, false)}});
        discover();
        // Only the adapter and id are fixed here; EachBuilderSendsItsCdb targets again with each
        // case's own LUN.
        target(0, 2);
    }
};

// READ and WRITE move the caller's buffer and length, whatever came before.
TEST_F(CommandsTest, ReadWriteMoveTheCallersBuffer) {
    // Two buffers of different sizes show that the recorded buffer and length follow each call
    // rather than the one before. The recorded length is the buffer size argument, 64 and then 32,
    // not the count of 4 that goes into the CDB.
    static std::uint8_t first[64], second[32];
    session.write_data(first, 4, sizeof first, true);
    EXPECT_EQ(port.sent.back().buffer, first);
    EXPECT_EQ(port.sent.back().length, 64u);
    EXPECT_EQ(port.sent.back().direction, port::Direction::out);
    session.read_data(second, 4, sizeof second, true);
    EXPECT_EQ(port.sent.back().buffer, second);
    EXPECT_EQ(port.sent.back().length, 32u);
    EXPECT_EQ(port.sent.back().direction, port::Direction::in);
    // Commands that succeed with the default answer print nothing to the console.
    EXPECT_EQ(stream_text(console), "");
}

TEST_F(CommandsTest, EachBuilderSendsItsCdb) {
    static std::uint8_t data[0x10000];
    const auto in = port::Direction::in;
    const auto out = port::Direction::out;
    struct Case {
        const char* name;
        // Set as the target's LUN before the builder runs. It lands in bits 7-5 of CDB byte 1, so
        // LUN 3 gives 0x60 and LUN 7 gives 0xE0.
        std::uint8_t lun;
        std::function<void()> build;
        Bytes cdb;
        // The data length of the pass-through request. For READ and WRITE it is the buffer size
        // argument, 0x10000, whatever count the CDB carries.
        std::uint32_t length;
        // The caller's buffer the data moves through; null: the session's own.
        std::uint8_t* const* buffer;
        port::Direction direction;
    };
    // The cases point at these pointer variables rather than holding the addresses, so the check
    // below dereferences them to get the buffer each builder was handed.
    std::uint8_t* rw = data;
    static std::uint8_t health_buffer[0x400];
    std::uint8_t* health = health_buffer;
    static std::uint8_t small_buffer[scsi::READ_POSITION_DATA_SIZE];
    std::uint8_t* small = small_buffer;
    // A default list has no block descriptor, so MODE SELECT sends only the 4-byte header and its
    // length byte is 4.
    port::ModeParameters list;
    // mode_sense reports parse problems through this; the cases here do not check it.
    port::ModeListError mode_error{};
    // clang-format off
    const Case cases[] = {
        {"test unit ready", 0, [&] { session.test_unit_ready(); }, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"test unit ready LUN 3", 3, [&] { session.test_unit_ready(); }, {0x00, 0x60, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"rewind", 0, [&] { session.rewind(0); }, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"rewind immed LUN 7", 7, [&] { session.rewind(5); }, {0x01, 0xE1, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"request sense", 0, [&] { session.request_sense(health, 255); }, {0x03, 0x00, 0x00, 0x00, 0xFF, 0x00}, 255,
         &health, in},
        {"write fixed 65536", 0, [&] { session.write_data(data, 65536, sizeof data, true); }, {0x0A, 0x01, 0x01, 0x00, 0x00, 0x00}, 0x10000,
         &rw, out},
        {"read variable", 3, [&] { session.read_data(data, 0x10000, sizeof data, false); }, {0x08, 0x60, 0x01, 0x00, 0x00, 0x00}, 0x10000,
         &rw, in},
        {"read count keeps low 24 bits", 0, [&] { session.read_data(data, 0x12345678, sizeof data, true); },
         {0x08, 0x01, 0x34, 0x56, 0x78, 0x00}, 0x10000, &rw, in},
        {"write filemarks 2", 0, [&] { session.write_filemarks(2); }, {0x10, 0x00, 0x00, 0x00, 0x02, 0x00}, 0,
         nullptr, in},
        {"write filemarks 0", 3, [&] { session.write_filemarks(0); }, {0x10, 0x60, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"space filemarks 2", 0, [&] { session.space(1, 2); }, {0x11, 0x01, 0x00, 0x00, 0x02, 0x00}, 0,
         nullptr, in},
        {"space filemarks back 2", 0, [&] { session.space(1, -2); }, {0x11, 0x01, 0xFF, 0xFF, 0xFE, 0x00}, 0,
         nullptr, in},
        {"space code bit 7 to control", 3, [&] { session.space(0x87, 0x010203); },
         {0x11, 0x63, 0x01, 0x02, 0x03, 0x80}, 0, nullptr, in},
        {"inquiry", 0, [&] { session.inquiry(health, 255); }, {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}, 255,
         &health, in},
        {"mode select header only", 0, [&] { session.mode_select(list); }, {0x15, 0x00, 0x00, 0x00, 0x04, 0x00}, 4,
         nullptr, out},
        {"mode select PF", 3, [&] { session.mode_select(list, true); }, {0x15, 0x70, 0x00, 0x00, 0x04, 0x00}, 4,
         nullptr, out},
        {"mode sense", 3, [&] { session.mode_sense(0, 12, list, &mode_error); }, {0x1A, 0x60, 0x00, 0x00, 0x0C, 0x00}, 12,
         nullptr, in},
        {"unload", 0, [&] { session.load_unload(0, 0, 0); }, {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         nullptr, in},
        {"load", 0, [&] { session.load_unload(0, 0, 1); }, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00}, 0,
         nullptr, in},
        {"load immed reten", 0, [&] { session.load_unload(9, 9, 9); }, {0x1B, 0x01, 0x00, 0x00, 0x03, 0x00}, 0,
         nullptr, in},
        {"prevent", 0, [&] { session.prevent_allow_medium_removal(1); }, {0x1E, 0x00, 0x00, 0x00, 0x01, 0x00}, 0,
         nullptr, in},
        {"prevent 2 allows", 0, [&] { session.prevent_allow_medium_removal(2); },
         {0x1E, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, nullptr, in},
        {"read position", 3, [&] { session.read_position(small_buffer); },
         {0x34, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 20, &small, in},
        {"log sense", 0, [&] { session.log_sense(0x32, 1, health, 40); },
         {0x4D, 0x00, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00}, 40, &health, in},
        {"log sense page bits 5-0 only", 3, [&] { session.log_sense(0xFF, 0, health, 40); },
         {0x4D, 0x60, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00}, 40, &health, in},
        {"inquiry VPD page", 3, [&] { session.inquiry_vpd(0x80, health, 255); },
         {0x12, 0x61, 0x80, 0x00, 0xFF, 0x00}, 255, &health, in},
        {"read block limits", 0, [&] { session.read_block_limits(health); },
         {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 6, &health, in},
        {"log sense whole page", 0, [&] { session.log_sense(0x2E, 1, health, 0x0400); },
         {0x4D, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 0x400, &health, in},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Targeting again for each case gives every CDB that case's LUN. rewind(5) on LUN 7 yields
        // byte 1 0xE1, which is LUN 7's 0xE0 plus the immediate bit 0x01 for the argument 5.
        // mode_select with PF on LUN 3 yields 0x70, which is 0x60 plus 0x10.
        target(0, 2, c.lun);
        const std::size_t before = port.sent.size();
        // Counts for READ, WRITE and SPACE fill bytes 2-4, most significant first, and only 24
        // bits are kept. 0x12345678 becomes 34 56 78, and a space of -2 becomes FF FF FE in two's
        // complement. The space code 0x87 puts 0x03 beside the LUN in byte 1 and its bit 7 as 0x80
        // in the last byte.
        c.build();
        // Each builder sends exactly one command, so the back of the record is the one it built.
        ASSERT_EQ(port.sent.size(), before + 1);
        const SentCommand& sent = port.sent.back();
        // The ten-byte LOG SENSE puts page control in bits 7-6 of byte 2 and the page in bits 5-0:
        // control 1 with page 0x32 gives 0x72, and page 0xFF is cut to 0x3F. Its allocation length
        // sits in bytes 7-8, so 40 becomes 00 28 and 0x400 becomes 04 00. load_unload(9, 9, 9)
        // gives 0x01 in byte 1 and 0x03 in byte 4, while prevent_allow_medium_removal(2) leaves
        // byte 4 at zero.
        EXPECT_EQ(sent.cdb, c.cdb);
        // Builders that return data ask for exactly the length they are given, such as 255 for
        // INQUIRY. READ BLOCK LIMITS expects 6 and READ POSITION 20, though only a buffer is
        // passed to them.
        EXPECT_EQ(sent.length, c.length);
        // A case with a null buffer uses the session's own storage, whose address the test cannot
        // know, so only the non-null check below applies to it.
        EXPECT_EQ(sent.buffer, c.buffer != nullptr ? *c.buffer : sent.buffer);
        EXPECT_NE(sent.buffer, nullptr);
        EXPECT_EQ(sent.direction, c.direction);
        // The direction each builder gives is the one SCSI assigns its
        // opcode: data out for exactly these, in for every other command.
        const std::set<std::uint8_t> data_out = {0x0A, 0x13, 0x15, 0x1D, 0x2A, 0x2E, 0x2F, 0x3B,
                                                 0x3F, 0x4C, 0x55, 0xAA, 0xAE, 0xAF, 0xB6};
        // Checks the table's own direction column against the opcode, so a case listed with the
        // wrong expected direction fails as well.
        EXPECT_EQ(sent.direction, data_out.count(c.cdb[0]) != 0 ? out : in);
    }
}

// A command that brings data back clears as many bytes of the caller's
// buffer as it asks for, so a short answer leaves no stale bytes behind, and
// touches none beyond them.
TEST_F(CommandsTest, CallersBuffersAreClearedBeforeTheCommand) {
    // At 300 bytes this is larger than any length asked for (at most 255), so the byte just past
    // each request can be checked for the 0xEE fill.
    static std::uint8_t buffer[300];
    // Exactly as long as the READ POSITION answer, so it is checked only within its own size.
    std::uint8_t position[scsi::READ_POSITION_DATA_SIZE];
    struct Case {
        const char* name;
        std::function<void()> build;
        std::uint8_t* structure;
        std::size_t size;
    };
    // clang-format off
    const Case cases[] = {
        {"request sense", [&] { session.request_sense(buffer, 255); }, buffer, 255},
        {"inquiry", [&] { session.inquiry(buffer, 255); }, buffer, 255},
        {"inquiry VPD", [&] { session.inquiry_vpd(0x80, buffer, 200); }, buffer, 200},
        {"read block limits", [&] { session.read_block_limits(buffer); }, buffer, 6},
        {"read position", [&] { session.read_position(position); }, position, sizeof position},
        {"log sense", [&] { session.log_sense(0x32, 1, buffer, 40); }, buffer, 40},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both buffers are filled again before every case, so a zero in the checked range can only
        // have been written by the builder.
        std::memset(buffer, 0xEE, sizeof buffer);
        std::memset(position, 0xEE, sizeof position);
        // The answer carries two bytes and reports 2 transferred, so everything from index 2 up to
        // the size asked for must be the cleared zeros.
        port.answers.push_back({.data = {0x11, 0x22}, .transferred = 2});
        c.build();
        EXPECT_EQ(c.structure[0], 0x11);
        EXPECT_EQ(c.structure[1], 0x22);
        // Stops at the first byte that was not cleared and reports its index.
        for (std::size_t i = 2; i < c.size; ++i) ASSERT_EQ(c.structure[i], 0) << i;
        // Only the 300-byte buffer has room past the request; reading past the position array
        // would leave it.
        if (c.structure == buffer) {
            EXPECT_EQ(buffer[c.size], 0xEE);
        }
    }
}

// The mode parameter list goes as the value says, and an answer is read as
// far as it arrived and its mode data length reaches.
TEST_F(CommandsTest, ModeListsTravelAsValues) {
    port::ModeParameters list;
    list.device_specific = 0x10;
    list.has_block_descriptor = true;
    list.density_code = 0x58;
    list.block_length = 0x012345;
    // Expected bytes: a 4-byte header with mode data length 0, medium type 0, device-specific 0x10
    // and block descriptor length 8. Then comes the 8-byte descriptor: density 0x58, three zero
    // block-count bytes, a reserved zero and the 24-bit block length 01 23 45. CDB byte 4 carries
    // the total of 12.
    session.mode_select(list);
    EXPECT_EQ(port.sent.back().data_out,
              (Bytes{0x00, 0x00, 0x10, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ(port.sent.back().cdb[4], 12);

    struct Case {
        const char* name;
        Bytes answer;
        int transferred;
        port::ModeListError error;
        bool descriptor;
        std::uint32_t block_length;
    };
    // clang-format off
    const Case cases[] = {
        {"whole", {0x0B, 0x00, 0x10, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}, 12,
         port::ModeListError::none, true, 0x400},
        {"header only", {0x03, 0x00, 0x10, 0x00}, 4, port::ModeListError::none, false, 0},
        {"descriptor cut by the transfer", {0x0B, 0x00, 0x10, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}, 10,
         port::ModeListError::short_descriptor, false, 0},
        {"descriptor cut by the mode data length", {0x07, 0x00, 0x10, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00},
         12, port::ModeListError::short_descriptor, false, 0},
        {"descriptor length 5", {0x0B, 0x00, 0x10, 0x05, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}, 12,
         port::ModeListError::descriptor_length, false, 0},
        {"nothing arrived", {}, 0, port::ModeListError::short_header, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer is copied into the 12-byte request with the transfer count as scripted. In
        // "whole" the mode data length 0x0B covers bytes 1-11, so with 12 bytes transferred the
        // descriptor at bytes 4-11 is read. Its last three bytes, 00 04 00, give 0x400.
        port.answers.push_back({.data = c.answer, .transferred = c.transferred});
        port::ModeParameters answer;
        port::ModeListError error{};
        // A 10-byte transfer, or a mode data length of 7 that ends the data at byte 8, stops
        // inside the descriptor and gives short_descriptor. A descriptor length of 5 instead of 8
        // gives descriptor_length, and no bytes at all give short_header.
        session.mode_sense(0, 12, answer, &error);
        EXPECT_EQ(error, c.error);
        // On every error the result reports no descriptor and a block length of 0, so nothing from
        // a partial descriptor gets into the value.
        EXPECT_EQ(answer.has_block_descriptor, c.descriptor);
        EXPECT_EQ(answer.block_length, c.block_length);
    }
}

TEST(BigEndianField, ReadsCountBytesMostSignificantFirst) {
    const std::uint8_t data[12] = {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
    const std::uint8_t high[4] = {0xFF, 0xFE, 0x01, 0x80};
    // Bytes 9-11 are 00 04 00, which is 4 × 256 = 1024. A count of 0 reads nothing and gives 0,
    // and the four-byte read starting at 0xFF shows the full 32-bit width is kept.
    EXPECT_EQ(scsi::big_endian_field(data, 9, 3), 1024u);
    EXPECT_EQ(scsi::big_endian_field(data, 2, 2), 0x1008u);
    EXPECT_EQ(scsi::big_endian_field(data, 3, 1), 0x08u);
    EXPECT_EQ(scsi::big_endian_field(high, 0, 4), 0xFFFE0180u);
    EXPECT_EQ(scsi::big_endian_field(high, 0, 0), 0u);
}

}  // namespace
}  // namespace zv::test
