// The command builders: CDB bytes, data length, buffer and direction.
#include <functional>
#include <set>

#include "session_fixture.h"

namespace zv::test {
namespace {

class CommandsTest : public SessionTest {
protected:
    void SetUp() override {
        port.adapters[0].buses.push_back({7,
                                          {FakePort::device(2, 0, 0x01, false), FakePort::device(2, 3, 0x01, false),
                                           FakePort::device(2, 7, 0x01, false)}});
        discover();
        target(0, 2);
    }
};

// READ and WRITE move the caller's buffer and length, whatever came before.
TEST_F(CommandsTest, ReadWriteMoveTheCallersBuffer) {
    static std::uint8_t first[64], second[32];
    session.write_data(first, 4, sizeof first, true);
    EXPECT_EQ(port.sent.back().buffer, first);
    EXPECT_EQ(port.sent.back().length, 64u);
    EXPECT_EQ(port.sent.back().direction, port::Direction::out);
    session.read_data(second, 4, sizeof second, true);
    EXPECT_EQ(port.sent.back().buffer, second);
    EXPECT_EQ(port.sent.back().length, 32u);
    EXPECT_EQ(port.sent.back().direction, port::Direction::in);
    EXPECT_EQ(stream_text(console), "");
}

TEST_F(CommandsTest, EachBuilderSendsItsCdb) {
    static std::uint8_t data[0x10000];
    const auto in = port::Direction::in;
    const auto out = port::Direction::out;
    struct Case {
        const char* name;
        std::uint8_t lun;
        std::function<void()> build;
        Bytes cdb;
        std::uint32_t length;
        std::uint8_t* const* buffer;  // where the layer keeps the expected data buffer
        port::Direction direction;
    };
    std::uint8_t* rw = data;
    static std::uint8_t health_buffer[0x400];
    std::uint8_t* health = health_buffer;
    // clang-format off
    const Case cases[] = {
        {"test unit ready", 0, [&] { session.test_unit_ready(); }, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"test unit ready LUN 3", 3, [&] { session.test_unit_ready(); }, {0x00, 0x60, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"rewind", 0, [&] { session.rewind(0); }, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"rewind immed LUN 7", 7, [&] { session.rewind(5); }, {0x01, 0xE1, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"request sense", 0, [&] { session.request_sense(255); }, {0x03, 0x00, 0x00, 0x00, 0xFF, 0x00}, 255,
         &session.sense_data, in},
        {"write fixed 65536", 0, [&] { session.write_data(data, 65536, sizeof data, true); }, {0x0A, 0x01, 0x01, 0x00, 0x00, 0x00}, 0x10000,
         &rw, out},
        {"read variable", 3, [&] { session.read_data(data, 0x10000, sizeof data, false); }, {0x08, 0x60, 0x01, 0x00, 0x00, 0x00}, 0x10000,
         &rw, in},
        {"read count keeps low 24 bits", 0, [&] { session.read_data(data, 0x12345678, sizeof data, true); },
         {0x08, 0x01, 0x34, 0x56, 0x78, 0x00}, 0x10000, &rw, in},
        {"write filemarks 2", 0, [&] { session.write_filemarks(2); }, {0x10, 0x00, 0x00, 0x00, 0x02, 0x00}, 0,
         &session.no_data_buffer, in},
        {"write filemarks 0", 3, [&] { session.write_filemarks(0); }, {0x10, 0x60, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"space filemarks 2", 0, [&] { session.space(1, 2); }, {0x11, 0x01, 0x00, 0x00, 0x02, 0x00}, 0,
         &session.no_data_buffer, in},
        {"space filemarks back 2", 0, [&] { session.space(1, -2); }, {0x11, 0x01, 0xFF, 0xFF, 0xFE, 0x00}, 0,
         &session.no_data_buffer, in},
        {"space code bit 7 to control", 3, [&] { session.space(0x87, 0x010203); },
         {0x11, 0x63, 0x01, 0x02, 0x03, 0x80}, 0, &session.no_data_buffer, in},
        {"inquiry", 0, [&] { session.inquiry(255); }, {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}, 255,
         &session.inquiry_data, in},
        {"mode select", 0, [&] { session.mode_select(12); }, {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}, 12,
         &session.mode_data, out},
        {"mode sense", 3, [&] { session.mode_sense(12); }, {0x1A, 0x60, 0x00, 0x00, 0x0C, 0x00}, 12,
         &session.mode_data, in},
        {"unload", 0, [&] { session.load_unload(0, 0, 0); }, {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00}, 0,
         &session.no_data_buffer, in},
        {"load", 0, [&] { session.load_unload(0, 0, 1); }, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00}, 0,
         &session.no_data_buffer, in},
        {"load immed reten", 0, [&] { session.load_unload(9, 9, 9); }, {0x1B, 0x01, 0x00, 0x00, 0x03, 0x00}, 0,
         &session.no_data_buffer, in},
        {"prevent", 0, [&] { session.prevent_allow_medium_removal(1); }, {0x1E, 0x00, 0x00, 0x00, 0x01, 0x00}, 0,
         &session.no_data_buffer, in},
        {"prevent 2 allows", 0, [&] { session.prevent_allow_medium_removal(2); },
         {0x1E, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, &session.no_data_buffer, in},
        {"read position", 3, [&] { session.read_position(); },
         {0x34, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 20, &session.read_position_data, in},
        {"log sense", 0, [&] { session.log_sense(0x32, 1, 40); },
         {0x4D, 0x00, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00}, 40, &session.log_data, in},
        {"log sense page bits 5-0 only", 3, [&] { session.log_sense(0xFF, 0, 40); },
         {0x4D, 0x60, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00}, 40, &session.log_data, in},
        {"inquiry VPD page", 3, [&] { session.inquiry_vpd(0x80, health, 255); },
         {0x12, 0x61, 0x80, 0x00, 0xFF, 0x00}, 255, &health, in},
        {"read block limits", 0, [&] { session.read_block_limits(health); },
         {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 6, &health, in},
        {"log sense whole page", 0, [&] { session.log_sense_page(0x2E, 1, health, 0x0400); },
         {0x4D, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 0x400, &health, in},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target(0, 2, c.lun);
        const std::size_t before = port.sent.size();
        c.build();
        ASSERT_EQ(port.sent.size(), before + 1);
        const SentCommand& sent = port.sent.back();
        EXPECT_EQ(sent.cdb, c.cdb);
        EXPECT_EQ(sent.length, c.length);
        EXPECT_EQ(sent.buffer, *c.buffer);
        EXPECT_EQ(sent.direction, c.direction);
        // The direction each builder gives is the one SCSI assigns its
        // opcode: data out for exactly these, in for every other command.
        const std::set<std::uint8_t> data_out = {0x0A, 0x13, 0x15, 0x1D, 0x2A, 0x2E, 0x2F, 0x3B,
                                                 0x3F, 0x4C, 0x55, 0xAA, 0xAE, 0xAF, 0xB6};
        EXPECT_EQ(sent.direction, data_out.count(c.cdb[0]) != 0 ? out : in);
    }
}

TEST_F(CommandsTest, DataStructuresAreClearedBeforeTheCommand) {
    struct Case {
        const char* name;
        std::function<void()> build;
        std::uint8_t* structure;
        std::size_t size;
    };
    // clang-format off
    const Case cases[] = {
        {"request sense", [&] { session.request_sense(255); }, session.sense_data, 256},
        {"inquiry", [&] { session.inquiry(255); }, session.inquiry_data, 256},
        {"mode sense", [&] { session.mode_sense(12); }, session.mode_data, 256},
        {"read position", [&] { session.read_position(); }, session.read_position_data, 20},
        {"log sense", [&] { session.log_sense(0x32, 1, 40); }, session.log_data, 40},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(c.structure, 0xEE, c.size);
        port.answers.push_back({.data = {0x11, 0x22}});
        c.build();
        EXPECT_EQ(c.structure[0], 0x11);
        EXPECT_EQ(c.structure[1], 0x22);
        for (std::size_t i = 2; i < c.size; ++i) ASSERT_EQ(c.structure[i], 0) << i;
    }
    // MODE SELECT sends the parameter list as it stands.
    session.mode_data[0] = 0xAB;
    session.mode_select(12);
    EXPECT_EQ(session.mode_data[0], 0xAB);
}

TEST(BigEndianField, ReadsCountBytesMostSignificantFirst) {
    const std::uint8_t data[12] = {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
    const std::uint8_t high[4] = {0xFF, 0xFE, 0x01, 0x80};
    EXPECT_EQ(scsi::big_endian_field(data, 9, 3), 1024u);
    EXPECT_EQ(scsi::big_endian_field(data, 2, 2), 0x1008u);
    EXPECT_EQ(scsi::big_endian_field(data, 3, 1), 0x08u);
    EXPECT_EQ(scsi::big_endian_field(high, 0, 4), 0xFFFE0180u);
    EXPECT_EQ(scsi::big_endian_field(high, 0, 0), 0u);
}

}  // namespace
}  // namespace zv::test
