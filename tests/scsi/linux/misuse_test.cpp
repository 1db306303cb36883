// The same misuse of the port interface gets the same error kind, and so the
// same printed code, from the Linux port (over a fake sysfs and /dev tree)
// and from the virtual bus.
#include <scsi/sg.h>

#include <functional>

#include "emulator/virtual_bus.h"
#include "fake_tree.h"

namespace zv::port {
namespace {

using namespace testing_support;

// Adapter 0 with an unclaimed tape drive at SCSI id 2, and tape device 0 (a
// drive at id 3 that st owns) on each port.
struct Ports {
    // Declared before the calls and both ports, so the tree and the calls are built before the
    // ports and destroyed after them.
    FakeTree tree;
    FakeCalls calls;
    std::unique_ptr<PortDriver> linux_sg;
    std::unique_ptr<PortDriver> virtual_bus;

    Ports() {
        tree.add_host(0);
        // A type 1 device at id 2 with generic node sg5 and no driver link, so nothing claims it;
        // its /dev/sg5 file exists, so the fake open succeeds.
        tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));
        // Tape device 0 gets /dev/nst0, /dev/st0 and a class/scsi_tape/nst0/device link naming
        // 0:0:3:0.
        tree.add_tape(0, "0:0:3:0");
        // Every SG_IO returns 0 and any other request returns -ENOTTY, so a misuse that reached
        // the device would look like success; the expected errors must come from the ports' own
        // checks.
        calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? 0 : -ENOTTY; };
        linux_sg = make_linux_sg_port(tree.sys(), tree.dev(), calls);
        std::string error;
        // The same layout as the tree: tape drives at ids 2 and 3 on adapter 0, the one at id 3
        // claimed and known as tape device 0.
        virtual_bus = emulator::parse_virtual_bus(
            "adapter 0\nbus 0\ndevice 0:0:2:0 tape\ndevice 0:0:3:0 tape claimed tape_device 0\n", "misuse.vbus", error);
        // EXPECT rather than ASSERT because this runs in a constructor; the test asserts the port
        // is non-null before using it.
        EXPECT_NE(virtual_bus, nullptr) << error;
    }
};

// A request that each port would send as it is, to the drive at id 2.
PassThroughRequest test_unit_ready() {
    // Only target and CDB length are set; every misuse case below starts from this request and
    // changes one field, so that field alone causes the error.
    PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = 6;
    return request;
}

TEST(PortMisuse, BothPortsAnswerWithTheSameKind) {
    // A value that neither port returned from an open.
    constexpr Handle UNKNOWN = 4242;
    // what names the case in failure traces; misuse receives the adapter and tape handles opened
    // for the case; kind and code are what both ports must report.
    struct Case {
        const char* what;
        std::function<Result(PortDriver&, Handle adapter, Handle tape)> misuse;
        ErrorKind kind;
        std::uint32_t code;
    };
    // Output areas the lambdas capture by reference; their contents are never checked.
    SenseArea sense;
    AdapterInquiry inquiry;
    ScsiAddress address;
    // clang-format off
    const Case cases[] = {
        {"close of a handle never opened", [&](PortDriver& p, Handle, Handle) { return p.close(UNKNOWN); },
         ErrorKind::invalid_request, ERROR_INVALID_HANDLE},
        {"close of a closed handle", [&](PortDriver& p, Handle, Handle tape) { p.close(tape); return p.close(tape); },
         ErrorKind::invalid_request, ERROR_INVALID_HANDLE},
        {"command on an unknown handle",
         [&](PortDriver& p, Handle, Handle) { return p.pass_through(UNKNOWN, test_unit_ready(), sense); },
         ErrorKind::invalid_request, ERROR_INVALID_HANDLE},
        {"inquiry data of an unknown handle",
         [&](PortDriver& p, Handle, Handle) { return p.get_inquiry_data(UNKNOWN, inquiry); },
         ErrorKind::invalid_request, ERROR_INVALID_HANDLE},
        {"address of an unknown handle", [&](PortDriver& p, Handle, Handle) { return p.get_address(UNKNOWN, address); },
         ErrorKind::invalid_request, ERROR_INVALID_HANDLE},
        {"inquiry data of a tape handle",
         [&](PortDriver& p, Handle, Handle tape) { return p.get_inquiry_data(tape, inquiry); },
         ErrorKind::not_supported, ERROR_NOT_SUPPORTED},
        {"address of an adapter handle",
         [&](PortDriver& p, Handle adapter, Handle) { return p.get_address(adapter, address); },
         ErrorKind::not_supported, ERROR_NOT_SUPPORTED},
        {"CDB of no bytes", [&](PortDriver& p, Handle adapter, Handle) {
             PassThroughRequest request = test_unit_ready();
             // No CDB bytes at all.
             request.cdb_length = 0;
             return p.pass_through(adapter, request, sense);
         }, ErrorKind::invalid_request, ERROR_INVALID_PARAMETER},
        {"CDB of 17 bytes", [&](PortDriver& p, Handle adapter, Handle) {
             PassThroughRequest request = test_unit_ready();
             // One byte more than the 16-byte CDB this case treats as the limit.
             request.cdb_length = 17;
             return p.pass_through(adapter, request, sense);
         }, ErrorKind::invalid_request, ERROR_INVALID_PARAMETER},
        {"data without a buffer", [&](PortDriver& p, Handle adapter, Handle) {
             PassThroughRequest request = test_unit_ready();
             // 512 bytes of data are asked for, but the request names no buffer.
             request.data_length = 512;
             return p.pass_through(adapter, request, sense);
         }, ErrorKind::invalid_request, ERROR_INVALID_PARAMETER},
        {"command to an address without a device", [&](PortDriver& p, Handle adapter, Handle) {
             PassThroughRequest request = test_unit_ready();
             // No device sits at id 9 in the tree or on the virtual bus.
             request.target_id = 9;
             return p.pass_through(adapter, request, sense);
         }, ErrorKind::not_found, ERROR_NOT_FOUND},
        {"adapter that is not there", [&](PortDriver& p, Handle, Handle) {
             Handle handle = INVALID_HANDLE;
             // Neither port has adapter 7: the tree holds only host0 and the bus only adapter 0.
             return p.open_adapter(7, handle);
         }, ErrorKind::not_found, ERROR_NOT_FOUND},
        {"tape device that is not there", [&](PortDriver& p, Handle, Handle) {
             Handle handle = INVALID_HANDLE;
             // Only tape device 0 exists on either port.
             return p.open_tape(7, handle);
         }, ErrorKind::not_found, ERROR_NOT_FOUND},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A fresh pair of ports for each case, so handles closed or left open by one case cannot
        // change the next.
        Ports ports;
        ASSERT_NE(ports.virtual_bus, nullptr);
        for (PortDriver* port : {ports.linux_sg.get(), ports.virtual_bus.get()}) {
            SCOPED_TRACE(std::string(c.what) + (port == ports.linux_sg.get() ? ", Linux" : ", virtual bus"));
            Result opened;
            // The adapter is opened through the helper, which returns an object that converts to
            // true only when the open succeeded.
            DeviceHandle adapter = open_adapter(*port, 0, opened);
            ASSERT_TRUE(adapter);
            Handle tape = INVALID_HANDLE;
            ASSERT_TRUE(port->open_tape(0, tape).ok());
            const Result result = c.misuse(*port, adapter.get(), tape);
            EXPECT_EQ(result.kind(), c.kind);
            EXPECT_EQ(result.code(), c.code);
            // No misuse may result in a command being sent to the device.
            EXPECT_FALSE(result.sent);
            // In the double-close case this is a third close, and its result is ignored.
            port->close(tape);
        }
    }
}

// Every code of the table stands for one error, and that error prints it.
TEST(PortErrorTable, CodesAndErrorsMapBothWays) {
    // Named codes plus an errno code, a transport code and two plain numbers that the table does
    // not name.
    const std::uint32_t codes[] = {ERROR_NONE,
                                   ERROR_NOT_FOUND,
                                   ERROR_ACCESS_DENIED,
                                   ERROR_INVALID_HANDLE,
                                   ERROR_WRITE_PROTECT,
                                   ERROR_IN_USE,
                                   ERROR_NOT_SUPPORTED,
                                   ERROR_INVALID_PARAMETER,
                                   ERROR_BUS_RESET,
                                   ERROR_COMMAND_NOT_PERMITTED,
                                   ERROR_TRANSFER_TOO_LARGE,
                                   ERROR_NO_SG_NODE,
                                   errno_code(5),
                                   transport_code(0x03, 0x06),
                                   1117,
                                   1167};
    // Round trip: code to error and back must give the same number; a failing code is printed in
    // hex.
    for (const std::uint32_t code : codes) EXPECT_EQ(error_code(error_for_code(code)), code) << std::hex << code;
    // Beyond the round trip, the kinds are checked: a named code, a built transport code and an
    // unnamed number each map to their own kind.
    EXPECT_EQ(error_for_code(ERROR_IN_USE).kind, ErrorKind::in_use);
    EXPECT_EQ(error_for_code(transport_code(0x03, 0x06)).kind, ErrorKind::transport);
    EXPECT_EQ(error_for_code(1117).kind, ErrorKind::other);
}

}  // namespace
}  // namespace zv::port
