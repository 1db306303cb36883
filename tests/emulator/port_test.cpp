// The port driver side of the virtual bus: device names, exclusive opens,
// adapter inquiry data, tape addresses, routing and the adapter-level faults.
#include "tests/emulator/harness.h"

namespace zv::emulator::testing {
namespace {

// Adapter 0 has two buses with different initiator IDs and lists its devices out of target and LUN
// order, so the inquiry test can check the sorting. Only the claimed tapes on adapter 4 carry
// tape_device numbers, and those numbers are what open_tape looks up. Adapters 3, 4 and 5 each
// carry one adapter-level fault.
const char* const LAB =
    "adapter 0\n"
    "bus 0 initiator 7\n"
    "bus 1 initiator 6\n"
    "device 0:0:5:0 disk claimed\n"
    "device 0:0:2:1 tape\n"
    "device 0:0:2:0 tape product \"FIRST\"\n"
    "device 0:1:4:0 changer\n"
    "adapter 3 in_use\n"
    "adapter 4 close_fails\n"
    "bus 0\n"
    "device 4:0:1:0 tape claimed tape_device 0\n"
    "device 4:0:2:0 tape claimed tape_device 1 tape_device_in_use\n"
    "device 4:0:3:0 tape claimed tape_device 2 address_fails\n"
    "adapter 5 inquiry_fails\n";

// Each test builds its own port from LAB, so handles or recorded failures from one test never
// reach another. The parser's message becomes the failure text.
std::unique_ptr<port::PortDriver> lab() {
    std::string error;
    auto port = parse_virtual_bus(LAB, "lab.vbus", error);
    EXPECT_NE(port, nullptr) << error;
    return port;
}

TEST(VirtualBusPort, OpensByKindAndNumber) {
    struct OpenCase {
        bool tape;
        std::uint8_t number;
        port::ErrorKind error;  // none: opens
    };
    using port::ErrorKind;
    // Adapter 1 is never declared, so it is not_found. Tape 1 is flagged tape_device_in_use, and
    // no device has tape_device 3. Tape 2 still opens, because its address_fails flag only affects
    // get_address.
    const std::vector<OpenCase> cases = {
        {false, 0, ErrorKind::none},       {false, 4, ErrorKind::none},      {true, 0, ErrorKind::none},
        {true, 2, ErrorKind::none},        {false, 1, ErrorKind::not_found}, {false, 3, ErrorKind::in_use},
        {true, 1, ErrorKind::in_use},      {true, 3, ErrorKind::not_found},  {false, 255, ErrorKind::not_found},
        {true, 255, ErrorKind::not_found},
    };
    // One port serves every case. Because h is declared inside the loop, any handle still open is
    // closed when its iteration ends.
    auto port = lab();
    for (const OpenCase& c : cases) {
        SCOPED_TRACE((c.tape ? "tape " : "adapter ") + std::to_string(c.number));
        port::Result result;
        port::DeviceHandle h =
            c.tape ? port::open_tape(*port, c.number, result) : port::open_adapter(*port, c.number, result);
        EXPECT_EQ(result.kind(), c.error);
        EXPECT_EQ(static_cast<bool>(h), c.error == ErrorKind::none);
        // The one that fails its close is adapter 4.
        if (h && c.tape) {
            EXPECT_TRUE(h.close().ok());
        }
        // Both in_use cases, adapter 3 and then tape 1, expect exactly one recorded failure. So
        // the list describes the latest open rather than piling up across opens.
        if (c.error == ErrorKind::in_use) {
            ASSERT_EQ(port->node_failures().size(), 1u);
            EXPECT_EQ(port->node_failures()[0].error.kind, ErrorKind::in_use);
        }
    }
}

TEST(VirtualBusPort, OpensAreExclusiveUntilClosed) {
    auto port = lab();
    port::Result result;
    port::DeviceHandle first = port::open_adapter(*port, 0, result);
    ASSERT_TRUE(first);
    // While first is held, a second open of the same adapter fails with code 32. ErrorTexts maps
    // that code to the sharing-violation text.
    EXPECT_FALSE(port::open_adapter(*port, 0, result));
    EXPECT_EQ(result.code(), 32u);
    const port::Handle raw = first.get();
    EXPECT_TRUE(first.close().ok());
    // The raw handle saved before the close is now stale. Closing it directly on the port reports
    // invalid_request with code 6.
    const port::Result again = port->close(raw);
    EXPECT_EQ(again.kind(), port::ErrorKind::invalid_request);
    EXPECT_EQ(again.code(), 6u);
    {
        port::DeviceHandle scoped = port::open_adapter(*port, 0, result);
        EXPECT_TRUE(scoped);
    }
    // The handle closed itself when it went out of scope.
    EXPECT_TRUE(port::open_adapter(*port, 0, result));
}

// Adapter 4 is declared close_fails. It opens normally, but its close gives code 6, the same code
// a stale handle gets.
TEST(VirtualBusPort, CloseFailsOnAdapterThatSaysSo) {
    auto port = lab();
    port::Result result;
    port::DeviceHandle h = port::open_adapter(*port, 4, result);
    const port::Result closed = h.close();
    EXPECT_EQ(closed.code(), 6u);
    EXPECT_EQ(port->error_text(closed.code()), "The handle is invalid.");
}

TEST(VirtualBusPort, InquiryDataListsBusesAndSortedDevices) {
    auto port = lab();
    port::Result result;
    port::DeviceHandle h = port::open_adapter(*port, 0, result);
    port::AdapterInquiry data;
    ASSERT_TRUE(port->get_inquiry_data(h.get(), data).ok());
    ASSERT_EQ(data.buses.size(), 2u);
    EXPECT_EQ(data.buses[0].initiator_id, 7);
    EXPECT_EQ(data.buses[1].initiator_id, 6);
    // Bus 0 declared 5:0, 2:1 and 2:0 in that order. The records come back sorted by target and
    // then LUN, so 2:0 is first and 5:0 last.
    ASSERT_EQ(data.buses[0].devices.size(), 3u);
    const port::InquiryRecord& first = data.buses[0].devices[0];
    EXPECT_EQ(first.target_id, 2);
    EXPECT_EQ(first.lun, 0);
    EXPECT_FALSE(first.claimed);
    // Bytes 8 to 35 of standard INQUIRY data hold the vendor, product and revision fields. The
    // product option fills the 16-byte product field, padded with spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.inquiry + 8), 28), "ZENTROVAFIRST           1.00");
    EXPECT_EQ(data.buses[0].devices[1].lun, 1);
    EXPECT_EQ(data.buses[0].devices[2].target_id, 5);
    EXPECT_TRUE(data.buses[0].devices[2].claimed);
    // Byte 0 is the peripheral device type: 00h for this disk, 08h for the changer below.
    EXPECT_EQ(data.buses[0].devices[2].inquiry[0], 0x00);
    ASSERT_EQ(data.buses[1].devices.size(), 1u);
    EXPECT_EQ(data.buses[1].devices[0].path_id, 1);
    EXPECT_EQ(data.buses[1].devices[0].inquiry[0], 0x08);
}

TEST(VirtualBusPort, InquiryAndAddressFailures) {
    auto port = lab();
    port::Result result;
    port::AdapterInquiry data;
    port::ScsiAddress address;
    port::DeviceHandle failing = port::open_adapter(*port, 5, result);
    EXPECT_EQ(port->get_inquiry_data(failing.get(), data).code(), 1117u);
    port::DeviceHandle tape0 = port::open_tape(*port, 0, result);
    // Inquiry data is an adapter query, so a tape handle gets not_supported. The reverse holds for
    // get_address below.
    EXPECT_EQ(port->get_inquiry_data(tape0.get(), data).kind(), port::ErrorKind::not_supported);
    ASSERT_TRUE(port->get_address(tape0.get(), address).ok());
    EXPECT_EQ(address.adapter, 4);
    EXPECT_EQ(address.bus, 0);
    EXPECT_EQ(address.target, 1);
    EXPECT_EQ(address.lun, 0);
    EXPECT_EQ(port->get_address(failing.get(), address).kind(), port::ErrorKind::not_supported);
    port::DeviceHandle tape2 = port::open_tape(*port, 2, result);
    // Tape 2 opens normally, but its address_fails flag makes get_address return code 1117.
    EXPECT_EQ(port->get_address(tape2.get(), address).code(), 1117u);
}

TEST(VirtualBusPort, TapeHandleReachesItsDriveWhateverTheAddress) {
    auto port = lab();
    port::Result result;
    port::DeviceHandle tape0 = port::open_tape(*port, 0, result);
    port::PassThroughRequest request;
    // No device sits at target 9 on any bus. The call still reaches tape 0, because a tape handle
    // ignores the request's address.
    request.target_id = 9;
    request.cdb_length = 6;
    request.cdb[0] = 0x12;
    request.cdb[4] = 36;
    std::uint8_t data[36];
    request.data_buffer = data;
    request.data_length = 36;
    port::SenseArea sense;
    result = port->pass_through(tape0.get(), request, sense);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.scsi_status, 0);
    EXPECT_EQ(result.moved, 36u);
    // Peripheral type 01h shows that the tape drive answered.
    EXPECT_EQ(data[0], 0x01);
}

TEST(VirtualBusPort, WrongDirectionFailsTheCall) {
    auto port = lab();
    port::Result result;
    port::DeviceHandle h = port::open_adapter(*port, 0, result);
    std::uint8_t data[16] = {};
    port::PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = 6;
    request.cdb[0] = 0x0A;  // WRITE(6) of 10 bytes, sent as data in
    request.cdb[4] = 10;
    request.direction = port::Direction::in;
    request.data_buffer = data;
    request.data_length = 10;
    port::SenseArea sense;
    result = port->pass_through(h.get(), request, sense);
    // A CDB whose direction disagrees with the request's is refused with code 87 before anything
    // is sent.
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.code(), 87u);
    request.direction = port::Direction::out;
    result = port->pass_through(h.get(), request, sense);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.moved, 10u);
}

TEST(VirtualBusPort, ErrorTexts) {
    auto port = lab();
    EXPECT_EQ(port->error_text(32), "The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(port->error_text(2), "The system cannot find the file specified.");
    // A code without a text gives an empty string rather than a failure.
    EXPECT_EQ(port->error_text(4242), "");
}

}  // namespace
}  // namespace zv::emulator::testing
