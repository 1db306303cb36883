// Pass-through execution, the command log, the handle cache and break handling.
#include <csignal>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "scsi/cdb.h"
#include "session_fixture.h"

namespace zv::test {
namespace {

class ExecuteTest : public SessionTest {
protected:
    void SetUp() override {
        port.adapters[0].buses.push_back(
            {7, {FakePort::device(2, 0, 0x01, false), FakePort::device(2, 3, 0x01, false)}});
        discover();
        target(0, 2);
    }
    void send(std::initializer_list<std::uint8_t> bytes, std::uint32_t length = 0,
              port::Direction direction = port::Direction::in) {
        static std::uint8_t buffer[512];
        scsi::Cdb cdb;
        for (std::uint8_t byte : bytes) cdb.bytes[cdb.length++] = byte;
        cdb.transfer_length = length;
        cdb.direction = direction;
        session.execute_cdb(buffer, cdb);
    }
};

// The layer sends the direction and length the CDB's builder gave; it keeps
// no opcode list of its own.
TEST_F(ExecuteTest, DirectionAndLengthTravelWithTheCdb) {
    send({0x0A, 0, 0, 0, 1, 0}, 0x200, port::Direction::out);
    EXPECT_EQ(port.sent.back().direction, port::Direction::out);
    EXPECT_EQ(port.sent.back().length, 0x200u);
    send({0x0A, 0, 0, 0, 1, 0}, 0x100, port::Direction::in);
    EXPECT_EQ(port.sent.back().direction, port::Direction::in);
    EXPECT_EQ(port.sent.back().length, 0x100u);
}

TEST_F(ExecuteTest, RequestCarriesTargetLengthTimeoutAndSenseCapacity) {
    target(0, 2, 3);
    session.test_unit_ready();
    send({0x08, 0x61, 0x00, 0x00, 0x40, 0x00, 0x11, 0x22, 0x33, 0x44}, 0x10000);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(port.sent[0].cdb, (std::vector<std::uint8_t>{0x00, 0x60, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(port.sent[0].length, 0u);
    EXPECT_EQ(port.sent[0].direction, port::Direction::in);
    const SentCommand& read = port.sent[1];
    EXPECT_EQ(read.cdb.size(), 10u);
    EXPECT_EQ(read.length, 0x10000u);
    EXPECT_EQ(read.timeout, 108000u);
    EXPECT_EQ(read.sense_capacity, 255);
    EXPECT_EQ(read.path_id, 0);
    EXPECT_EQ(read.target_id, 2);
    EXPECT_EQ(read.lun, 3);
}

TEST_F(ExecuteTest, CdbListLineIsWrittenBeforeEachSubmission) {
    std::FILE* list = std::tmpfile();
    session.set_cdb_list_file(list);
    target(0, 2, 3);
    session.test_unit_ready();
    port.answers.push_back({.sent = false, .error_code = 5});
    send({0x34, 0x60, 0, 0, 0, 0, 0, 0, 0xAB, 0x00});  // a failed submission is still logged
    target(0, 9);                                      // no handle: not logged
    session.test_unit_ready();
    EXPECT_EQ(stream_text(list),
              " 00 60 00 00 00 00\r\n"
              " 34 60 00 00 00 00 00 00 ab 00\r\n");
    session.set_cdb_list_file(nullptr);
    std::fclose(list);
}

TEST_F(ExecuteTest, OutcomeAndSenseData) {
    // Fixed format (70h) filled with a pattern: byte 2 is the key byte.
    std::vector<std::uint8_t> sense18(18, 0x5A);
    sense18[0] = 0x70;
    sense18[2] = 0xA0;
    std::vector<std::uint8_t> sense255(255, 0x33);
    sense255[0] = 0x70;
    sense255[2] = 0x06;
    struct Case {
        const char* name;
        Answer answer;
        std::uint8_t srb_status;
        std::uint32_t error_code;
        std::uint8_t target_status;
        std::uint8_t sense_key_byte;
        std::uint32_t true_length;
        std::size_t sense_bytes;  // bytes of the structure that hold returned sense
    };
    // clang-format off
    const Case cases[] = {
        {"success", {}, 0x00, 0, 0, 0, 0x200, 0},
        {"short transfer", {.transferred = 0x80}, 0x00, 0, 0, 0, 0x80, 0},
        {"check condition, 18 sense bytes", {.status = 0x02, .sense = sense18, .transferred = 0x10}, 0x00, 0, 0x02,
         0xA0, 0x10, 18},
        {"255 sense bytes", {.status = 0x02, .sense = sense255}, 0x00, 0, 0x02, 0x06, 0x200, 255},
        {"call failed: nothing moved", {.sent = false, .error_code = 1117}, 0xFF, 1117, 0, 0, 0, 0},
    };
    // clang-format on
    // What an earlier command leaves in the structure: its sense bytes, or the
    // data of a REQUEST SENSE. Either must be gone after the next command.
    const std::vector<std::uint8_t> stale(255, 0xEE);
    const std::pair<const char*, std::function<void()>> earlier[] = {
        {"after sense",
         [&] {
             port.answers.push_back({.status = 0x02, .sense = stale});
             send({0x00, 0, 0, 0, 0, 0});
         }},
        {"after request sense",
         [&] {
             port.answers.push_back({.data = stale, .transferred = 255});
             std::uint8_t answer[255];
             session.request_sense(answer, 255);
         }},
        {"after a clean command",
         [&] {
             send({0x00, 0, 0, 0, 0, 0});
         }},
    };
    for (const auto& [before, leave] : earlier) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + before);
            leave();
            port.answers.push_back(c.answer);
            send({0x08, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x200);
            EXPECT_EQ(session.last_outcome().srb_status, c.srb_status);
            EXPECT_EQ(session.last_outcome().error_code, c.error_code);
            EXPECT_EQ(session.last_outcome().target_status, c.target_status);
            EXPECT_EQ(session.last_outcome().sense_key_byte, c.sense_key_byte);
            EXPECT_EQ(session.last_outcome().true_transfer_length, c.true_length);
            EXPECT_TRUE(c.sense_bytes == 0 ||
                        std::memcmp(session.sense_bytes().data(), c.answer.sense.data(), c.sense_bytes) == 0);
            for (std::size_t i = c.sense_bytes; i < scsi::SENSE_DATA_SIZE; ++i)
                ASSERT_EQ(session.sense_bytes().data()[i], 0) << i;
        }
    }
}

TEST_F(ExecuteTest, RequestSenseKeepsItsDataInTheSenseStructure) {
    std::vector<std::uint8_t> data(18, 0);
    data[0] = 0x70;
    data[2] = 0x06;
    data[7] = 0x0A;
    data[12] = 0x28;
    port.answers.push_back({.data = data, .transferred = 18});
    std::uint8_t answer[255];
    session.request_sense(answer, 255);
    EXPECT_EQ(port.sent.back().length, 255u);
    EXPECT_EQ(port.sent.back().buffer, answer);
    EXPECT_EQ(0, std::memcmp(answer, data.data(), data.size()));
    // The status report shows it as it shows any command's sense.
    EXPECT_EQ(0, std::memcmp(session.sense_bytes().data(), data.data(), data.size()));
    EXPECT_EQ(session.last_outcome().sense_key_byte, 0);  // no auto-sense came back
    EXPECT_EQ(session.last_outcome().true_transfer_length, 18u);
}

TEST_F(ExecuteTest, UnregisteredTargetGetsNoHandle) {
    // Sense left by an earlier command is not the unreachable target's.
    port.answers.push_back({.status = 0x02, .sense = fixed_sense(0x03, 0x0C, 0x00)});
    session.test_unit_ready();
    ASSERT_EQ(session.sense_bytes()[2], 0x03);
    port.sent.clear();
    std::FILE* list = std::tmpfile();
    session.set_cdb_list_file(list);
    target(0, 10);
    session.test_unit_ready();
    EXPECT_EQ(session.last_outcome().srb_status, scsi::SRB_NO_DEVICE_HANDLE);
    EXPECT_EQ(session.last_outcome().error_code, 2u);
    EXPECT_EQ(session.last_outcome().target_status, 0);
    EXPECT_EQ(session.last_outcome().sense_key_byte, 0);
    EXPECT_EQ(session.last_outcome().true_transfer_length, 0u);
    for (std::uint32_t i = 0; i < scsi::SENSE_DATA_SIZE; ++i) ASSERT_EQ(session.sense_bytes().data()[i], 0);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(stream_text(list), "");
    EXPECT_EQ(stream_text(console), "");
    session.set_cdb_list_file(nullptr);
    std::fclose(list);
}

TEST_F(ExecuteTest, HandleInUseKeepsTheOpenError) {
    port.in_use.insert("\\\\.\\Scsi0:");
    session.test_unit_ready();
    EXPECT_EQ(session.last_outcome().srb_status, scsi::SRB_NO_DEVICE_HANDLE);
    EXPECT_EQ(session.last_outcome().error_code, 32u);
    port.in_use.clear();
    session.test_unit_ready();
    EXPECT_EQ(session.last_outcome().srb_status, scsi::SRB_OK);
    EXPECT_EQ(session.last_outcome().error_code, 0u);
}

TEST_F(ExecuteTest, SetTarget) {
    EXPECT_EQ(session.set_target({0, 0, 15, 7}), 0);
    EXPECT_EQ(session.cdb_lun_bits(), 0xE0);
    EXPECT_EQ(session.set_target({1, 1, 16, 8}), -1);
    // What could not be addressed keeps its last value.
    EXPECT_EQ(session.cdb_lun_bits(), 0xE0);
    EXPECT_EQ(session.target().lun, 7);
    EXPECT_EQ(session.target().target, 15);
    EXPECT_EQ(stream_text(console),
              "ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n"
              "ERROR: invalid logical unit number specified (use 0 - 7 only)\r\n");
    // A port that addresses more (SAS, Fibre Channel): the whole byte, and
    // a LUN above 7 has no bits in the CDB.
    port.highest_target = 255;
    port.highest_logical_unit = 255;
    EXPECT_EQ(session.set_target({0, 0, 200, 9}), 0);
    EXPECT_EQ(session.target().target, 200);
    EXPECT_EQ(session.target().lun, 9);
    EXPECT_EQ(session.cdb_lun_bits(), 0);
    EXPECT_EQ(stream_text(console),
              "ERROR: invalid SCSI id specified (use 0 - 15 only)\r\n"
              "ERROR: invalid logical unit number specified (use 0 - 7 only)\r\n");
}

// Descriptor-format sense (72h) is judged as the same answer in fixed format
// is. Read by fixed offsets, its ASC in byte 2 would pass for the key and
// flags: 50h for NO SENSE with EOM, 08h for BLANK CHECK, 20h for ILI.
TEST_F(ExecuteTest, DescriptorSenseIsJudgedAsFixedSenseIs) {
    const std::vector<std::uint8_t> stream_eom = {0x04, 0x02, 0x00, 0x40};
    const std::vector<std::uint8_t> stream_fmk_ili_information = {0x04, 0x02, 0x00, 0xA0, 0x00, 0x0A, 0x80, 0x00,
                                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
    struct Case {
        const char* name;
        std::uint8_t key;
        scsi::AdditionalSense code;
        std::uint8_t flags;
        std::vector<std::uint8_t> descriptors;  // the same flags and information
        bool end_of_medium;
        bool blank_check;
    };
    // clang-format off
    const Case cases[] = {
        {"write append error", 3, {0x50, 0x00}, 0x00, {}, false, false},
        {"hardware error", 4, {0x08, 0x00}, 0x00, {}, false, false},
        {"invalid operation code", 5, {0x20, 0x00}, 0x00, {}, false, false},
        {"early warning", 0, {0x00, 0x02}, 0x40, stream_eom, true, false},
        {"volume overflow", 0xD, {0x00, 0x02}, 0x40, stream_eom, false, false},
        {"blank check", 8, {0x00, 0x05}, 0x00, {}, false, true},
        {"filemark, ILI, residue", 0, {0x00, 0x01}, 0xA0, stream_fmk_ili_information, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> descriptor = {
            0x72, c.key, c.code.asc, c.code.ascq, 0, 0, 0, static_cast<std::uint8_t>(c.descriptors.size())};
        descriptor.insert(descriptor.end(), c.descriptors.begin(), c.descriptors.end());
        const std::vector<std::uint8_t> formats[] = {fixed_sense(c.flags | c.key, c.code.asc, c.code.ascq), descriptor};
        for (const std::vector<std::uint8_t>& sense : formats) {
            SCOPED_TRACE(sense[0] == 0x72 ? "descriptor" : "fixed");
            port.answers.push_back({.status = 0x02, .sense = sense});
            session.test_unit_ready();
            EXPECT_EQ(session.last_outcome().sense_key_byte, c.flags | c.key);
            EXPECT_EQ(session.hit_end_of_medium(), c.end_of_medium);
            EXPECT_EQ(session.hit_blank_check(), c.blank_check);
            EXPECT_TRUE(session.sense_is(c.key, c.code));
            EXPECT_FALSE(session.sense_is(c.key, {c.code.asc, static_cast<std::uint8_t>(c.code.ascq + 1)}));
            // The sense structure keeps the bytes as they came.
            EXPECT_EQ(std::memcmp(session.sense_bytes().data(), sense.data(), sense.size()), 0);
        }
    }
}

// Sense of no format this program reads, or bytes too few to hold a field,
// tell nothing: not a flag, not a key.
TEST_F(ExecuteTest, UnreadableSenseTellsNothing) {
    const std::vector<std::vector<std::uint8_t>> unreadable = {
        {0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00},  // response code 00h: byte 2 is no key byte
        {0x7F, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00},  // vendor specific
        {0x70, 0x00},                                      // cut before byte 2
        {0x72},                                            // cut before the key
    };
    for (const std::vector<std::uint8_t>& sense : unreadable) {
        SCOPED_TRACE(static_cast<int>(sense[0]));
        port.answers.push_back({.status = 0x02, .sense = sense});
        session.test_unit_ready();
        EXPECT_EQ(session.last_outcome().sense_key_byte, 0);
        EXPECT_FALSE(session.sense().has_key);
        EXPECT_FALSE(session.hit_end_of_medium());
        EXPECT_FALSE(session.hit_blank_check());
    }
}

// The failed command a caller reports is kept as it was, CDB and sense
// included, and the first one stays whatever is sent after it.
TEST_F(ExecuteTest, FirstReportedFailureIsKept) {
    const std::vector<std::uint8_t> medium_error = fixed_sense(0x03, 0x0C, 0x00);
    EXPECT_FALSE(session.failed_command().recorded);
    port.answers.push_back({.status = 0x02, .sense = medium_error});
    send({0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}, 0x200, port::Direction::out);
    session.report_command_status();
    // Later commands and reports, a failed one among them, change nothing.
    port.answers.push_back({.status = 0x02, .sense = fixed_sense(0x05, 0x20, 0x00)});
    std::uint8_t log[40];
    session.log_sense(0x2E, 1, log, sizeof log);
    session.report_command_status();
    session.test_unit_ready();

    const scsi::FailedCommand& failed = session.failed_command();
    ASSERT_TRUE(failed.recorded);
    ASSERT_TRUE(failed.cdb_known);
    EXPECT_EQ(std::vector<std::uint8_t>(failed.cdb, failed.cdb + failed.cdb_length),
              (std::vector<std::uint8_t>{0x0A, 0x01, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(failed.outcome.target_status, 0x02);
    EXPECT_EQ(failed.outcome.sense_key_byte, 0x03);
    ASSERT_EQ(failed.outcome.sense_length, medium_error.size());
    EXPECT_EQ(std::memcmp(failed.sense, medium_error.data(), medium_error.size()), 0);
}

TEST_F(ExecuteTest, FailedCommandRecordedWithoutSenseOrCdb) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool cdb_known;
        std::uint8_t srb_status;
    };
    const Case cases[] = {
        // A WRITE that the drive answered GOOD but did not take all of.
        {"good status, short transfer",
         [&] {
             port.answers.push_back({.transferred = 0x100});
             send({0x0A, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x200, port::Direction::out);
         },
         true, scsi::SRB_OK},
        {"call failed",
         [&] {
             port.answers.push_back({.sent = false, .error_code = 1117});
             send({0x08, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x200);
         },
         true, scsi::SRB_CALL_FAILED},
        // Nothing reached a device: no CDB to name.
        {"no handle",
         [&] {
             target(0, 9);
             session.test_unit_ready();
         },
         false, scsi::SRB_NO_DEVICE_HANDLE},
        // Its auto-sense is not kept: the structure holds its data.
        {"request sense",
         [&] {
             port.answers.push_back({.status = 0x02, .sense = fixed_sense(0x04, 0x44, 0x00), .data = {0x70, 0, 6}});
             std::uint8_t answer[18];
             session.request_sense(answer, sizeof answer);
         },
         true, scsi::SRB_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.clear_failed_command();
        target(0, 2);
        c.fail();
        session.record_failed_command();
        const scsi::FailedCommand& failed = session.failed_command();
        EXPECT_TRUE(failed.recorded);
        EXPECT_EQ(failed.cdb_known, c.cdb_known);
        EXPECT_EQ(failed.outcome.srb_status, c.srb_status);
        EXPECT_EQ(failed.outcome.sense_length, 0);
        if (c.cdb_known) {
            EXPECT_EQ(failed.cdb[0], session.last_cdb()[0]);
        }
    }
}

// Handle ageing: N unclaimed devices share their adapter's handle.
using AgeingTest = SessionTest;

// Adapter 0 with unclaimed drives at SCSI ids 0 to devices - 1 on bus 0.
void add_drives(FakePort& fake, int devices) {
    port::BusInquiry bus;
    for (int tid = 0; tid < devices; ++tid)
        bus.devices.push_back(FakePort::device(static_cast<std::uint8_t>(tid), 0, 0x01, false));
    fake.adapters[0].buses.push_back(bus);
}

// However many devices share the target's handle, they do not age it: it is
// opened once and stays open.
TEST_F(AgeingTest, SharedHandleStaysOpenHoweverManyDevicesShareIt) {
    for (int devices = 2; devices <= 16; ++devices) {
        // The target's entry first, last and in between.
        for (int tid : {0, devices / 2, devices - 1}) {
            SCOPED_TRACE(testing::Message() << devices << " devices, target " << tid);
            // Each case on a port and a session of its own.
            FakePort fake;
            add_drives(fake, devices);
            scsi::Session fresh(&fake, channels);
            ASSERT_EQ(fresh.initialize(scsi::Session::Breaks::ignored), 0);
            fake.opened.clear();
            fake.close_count = 0;
            fresh.set_target({0, 0, static_cast<std::uint8_t>(tid), 0});
            for (int command = 0; command < 40; ++command) {
                fresh.test_unit_ready();
                ASSERT_EQ(fresh.last_outcome().srb_status, scsi::SRB_OK);
            }
            EXPECT_EQ(fake.opened.size(), 1u);
            EXPECT_EQ(fake.open_handles.size(), 1u);
            EXPECT_EQ(fresh.open_handles(), 1);
            EXPECT_EQ(fake.close_count, 0);
        }
    }
}

TEST_F(AgeingTest, IdleHandleClosesAfterElevenPlusItsScoreCommands) {
    port.adapters[0].buses.push_back({7, {FakePort::device(2, 0, 0x01, false)}});
    port.adapters[1].buses.push_back({7, {FakePort::device(3, 0, 0x01, false)}});
    discover();
    target(0, 2);
    session.test_unit_ready();  // adapter 0: score 1
    target(1, 3);
    for (int command = 1; command <= 11; ++command) session.test_unit_ready();
    EXPECT_EQ(port.close_count, 0);
    EXPECT_EQ(session.open_handles(), 2);
    session.test_unit_ready();  // the 12th: 1 - 12 < -10
    EXPECT_EQ(port.close_count, 1);
    EXPECT_EQ(session.open_handles(), 1);
    EXPECT_EQ(port.open_handles.begin()->second, "\\\\.\\Scsi1:");
    target(0, 2);
    session.test_unit_ready();
    EXPECT_EQ(port.opened, (std::vector<std::string>{"\\\\.\\Scsi0:", "\\\\.\\Scsi1:", "\\\\.\\Scsi0:"}));
    EXPECT_EQ(session.last_outcome().srb_status, scsi::SRB_OK);
}

TEST_F(AgeingTest, ReleaseClosesEachOpenHandleOnce) {
    port.adapters[0].buses.push_back({7, {FakePort::device(2, 0, 0x01, false), FakePort::device(3, 0, 0x08, false)}});
    port.adapters[1].buses.push_back({7, {FakePort::device(4, 0, 0x01, true)}});
    port.tapes[0] = {1, 0, 4, 0};
    discover();
    target(0, 2);
    session.test_unit_ready();
    target(0, 3);
    session.test_unit_ready();
    target(1, 4);
    session.test_unit_ready();
    EXPECT_EQ(port.opened.size(), 2u);
    std::FILE* output = std::tmpfile();
    channels.layer_log_stream = output;
    session.release();
    EXPECT_EQ(port.close_count, 2);
    EXPECT_TRUE(port.open_handles.empty());
    EXPECT_EQ(channels.layer_log_stream, nullptr);
    EXPECT_EQ(session.sense_bytes().data(), nullptr);
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    std::fclose(output);
}

// Break handling: the signal only records the interrupt. The command it
// came during returns interrupted; nothing is sent after it, and neither is
// reported nor kept as the failed command.
TEST_F(ExecuteTest, BreakReturnsInterruptedAndStopsTheCommands) {
    scsi::begin_break_handling();
    port.break_during = 0;
    port.answers = {{OP_TEST_UNIT_READY, true, 0, 0x02, fixed_sense(0x06, 0x29, 0x00)}};
    session.test_unit_ready();
    EXPECT_TRUE(scsi::interrupt_requested());
    EXPECT_TRUE(session.interrupted());
    EXPECT_TRUE(session.command_failed());
    EXPECT_EQ(session.last_outcome().target_status, 0x02);  // what the drive said stays
    std::raise(SIGINT);                                     // ignored now: the process lives on
    session.report_command_status();
    EXPECT_EQ(stream_text(console), "");
    EXPECT_FALSE(session.failed_command().recorded);

    std::uint8_t inquiry[255];
    session.inquiry(inquiry, sizeof inquiry);
    EXPECT_TRUE(session.interrupted());
    EXPECT_EQ(session.last_outcome().target_status, 0);
    EXPECT_EQ(session.last_outcome().true_transfer_length, 0u);
    EXPECT_EQ(port.sent.size(), 1u);

    // Released while the interrupt is pending: SIGINT stays ignored.
    session.release();
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    scsi::end_break_handling();
    scsi::clear_interrupt();
}

}  // namespace
}  // namespace zv::test
