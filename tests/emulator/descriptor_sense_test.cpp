// "descriptor_sense": every CHECK CONDITION of the emulated drive comes in
// descriptor format (72h) and says what the same answer says in fixed format.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scsi/sense.h"
#include "tests/emulator/harness.h"

namespace zv::emulator::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sends one CDB and returns the auto-sense that came back.
Bytes sense_of(port::PortDriver& bus, port::Handle handle, const Step& step) {
    port::PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = static_cast<std::uint8_t>(step.cdb.size());
    std::copy(step.cdb.begin(), step.cdb.end(), request.cdb);
    request.direction = is_data_out_opcode(step.cdb[0]) ? port::Direction::out : port::Direction::in;
    Bytes data(step.length, 0x5A);
    request.data_length = step.length;
    request.data_buffer = data.empty() ? nullptr : data.data();
    port::SenseArea area;
    const port::Result result = bus.pass_through(handle, request, area);
    EXPECT_TRUE(result.ok());
    return Bytes(area.bytes, area.bytes + result.sense_length);
}

struct Bus {
    std::unique_ptr<port::PortDriver> port;
    port::Handle handle = port::INVALID_HANDLE;
    explicit Bus(const std::string& options, const std::string& faults = "") {
        std::string error;
        port = parse_virtual_bus(tape_bus(options, faults), "test.vbus", error);
        EXPECT_NE(port, nullptr) << error;
        if (port != nullptr) {
            EXPECT_TRUE(port->open_adapter(0, handle).ok());
        }
    }
};

// The drive's conditions, one after the other on a tape with 100- and
// 300-byte records, a filemark, early warning after 60 KiB and the physical
// end after 96 KiB.
const std::vector<Step> STEPS = {
    tur(),
    write6(false, 100, 100, 0x11),
    tur(),  // the fault: MEDIUM ERROR with EOM and information 5
    write6(false, 300, 300, 0x22),
    write_filemarks(1),
    rewind_tape(),
    read6(false, 200, 200),                  // ILI, residue 100
    read6(false, 100, 100),                  // ILI, residue -200 (eight bytes in descriptor format)
    read6(false, 100, 100),                  // filemark
    read6(false, 100, 100),                  // blank check
    space(1, -5),                            // beginning of tape first: EOM
    write6(false, 0x10000, 0x10000, 0),      // past early warning: NO SENSE, EOM
    write6(false, 0x10000, 0x10000, 0),      // past the end: VOLUME OVERFLOW
    cdb({0x4C, 0, 0, 0, 0, 0, 0, 0, 0, 0}),  // unknown opcode here: ILLEGAL REQUEST, no descriptor
};

TEST(DescriptorSense, SameFieldsAsFixedSense) {
    const std::string drive = "capacity_kb 96 early_warning_kb 60 no_log_pages";
    const std::string fault = "fault at 3 status 02 sense 3/11/00 eom info 5\n";
    Bus fixed(drive, fault);
    Bus descriptor(drive + " descriptor_sense", fault);
    ASSERT_NE(fixed.port, nullptr);
    ASSERT_NE(descriptor.port, nullptr);
    int checks = 0;
    for (std::size_t i = 0; i < STEPS.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Bytes fixed_sense = sense_of(*fixed.port, fixed.handle, STEPS[i]);
        const Bytes descriptor_sense = sense_of(*descriptor.port, descriptor.handle, STEPS[i]);
        ASSERT_EQ(fixed_sense.empty(), descriptor_sense.empty());
        if (fixed_sense.empty()) continue;
        ++checks;
        EXPECT_EQ(descriptor_sense[0], 0x72);
        EXPECT_EQ(descriptor_sense.size(), 8u + descriptor_sense[7]);
        const scsi::SenseFields a = scsi::decode_sense(fixed_sense.data(), fixed_sense.size());
        const scsi::SenseFields b = scsi::decode_sense(descriptor_sense.data(), descriptor_sense.size());
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.code.asc, b.code.asc);
        EXPECT_EQ(a.code.ascq, b.code.ascq);
        EXPECT_EQ(a.information_valid, b.information_valid);
        // Fixed format has four bytes of information, descriptor format eight.
        if (a.information_valid) {
            EXPECT_EQ(a.information, b.information & 0xFFFFFFFF);
            EXPECT_EQ(b.information >> 32, (a.information & 0x80000000) != 0 ? 0xFFFFFFFFu : 0u);
        }
    }
    EXPECT_EQ(checks, 9);
}

// The layout: header, information descriptor, stream commands descriptor.
TEST(DescriptorSense, Layout) {
    Bus descriptor("descriptor_sense");
    ASSERT_NE(descriptor.port, nullptr);
    for (const Step& step : {write6(false, 300, 300, 0x22), rewind_tape()})
        EXPECT_TRUE(sense_of(*descriptor.port, descriptor.handle, step).empty());
    EXPECT_EQ(sense_of(*descriptor.port, descriptor.handle, read6(false, 100, 100)),
              (Bytes{0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,                          // NO SENSE
                     0x00, 0x0A, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x38,  // -200
                     0x04, 0x02, 0x00, 0x20}));                                               // ILI
    // REQUEST SENSE data stays fixed format: the program reads counters in it.
    port::PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = 6;
    const std::uint8_t request_sense[6] = {0x03, 0, 0, 0, 28, 0};
    std::copy(request_sense, request_sense + 6, request.cdb);
    std::uint8_t data[28] = {};
    request.data_length = sizeof data;
    request.data_buffer = data;
    port::SenseArea area;
    ASSERT_TRUE(descriptor.port->pass_through(descriptor.handle, request, area).ok());
    EXPECT_EQ(data[0] & 0x7F, 0x70);
}

}  // namespace
}  // namespace zv::emulator::testing
