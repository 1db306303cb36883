// Discovery through the Linux SCSI generic port driver on fake sysfs and /dev
// trees: adapters, their devices and claim state, tape devices and their
// addresses, and how the device nodes are opened.
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <cstdio>
#include <cstring>

#include "fake_tree.h"

namespace zv::port {
namespace {

using namespace testing_support;

class LinuxSgDiscovery : public ::testing::Test {
protected:
    void SetUp() override { port = make_linux_sg_port(tree.sys(), tree.dev(), calls); }

    Handle open_ok(const DeviceRef& device) {
        Handle handle = INVALID_HANDLE;
        EXPECT_TRUE(open_device(*port, device, handle).ok()) << device;
        EXPECT_NE(handle, INVALID_HANDLE) << device;
        return handle;
    }

    std::uint32_t open_error(const DeviceRef& device) {
        Handle handle = INVALID_HANDLE;
        const Result result = open_device(*port, device, handle);
        EXPECT_EQ(handle, INVALID_HANDLE) << device;
        return result.code();
    }

    AdapterInquiry inquiry_of(unsigned adapter) {
        const Handle handle = open_ok(adapter_dev(adapter));
        AdapterInquiry data;
        std::uint32_t code = 99;
        EXPECT_TRUE(call(port->get_inquiry_data(handle, data), code));
        EXPECT_EQ(code, ERROR_NONE);
        EXPECT_TRUE(call(port->close(handle), code));
        return data;
    }

    FakeTree tree;
    FakeCalls calls;
    std::unique_ptr<PortDriver> port;
};

TEST_F(LinuxSgDiscovery, AdapterNumbersMapOntoScsiHostsWithGaps) {
    tree.add_host(0);
    tree.add_host(2);
    tree.add_host(254);
    const std::pair<unsigned, bool> cases[] = {{0, true}, {1, false}, {2, true}, {254, true}, {255, false}};
    for (const auto& [number, opens] : cases) {
        Handle handle = INVALID_HANDLE;
        const Result result = port->open_adapter(static_cast<std::uint8_t>(number), handle);
        if (opens) {
            EXPECT_TRUE(result.ok()) << number;
            EXPECT_TRUE(port->close(handle).ok()) << number;
        } else {
            EXPECT_EQ(handle, INVALID_HANDLE) << number;
            EXPECT_EQ(result.kind(), ErrorKind::not_found) << number;
            EXPECT_EQ(result.code(), ERROR_NOT_FOUND) << number;
        }
    }
}

TEST_F(LinuxSgDiscovery, AdapterListsEveryDeviceOfItsHostByBusTargetAndLun) {
    tree.add_host(0, "7");
    tree.add_host(1, "7");
    tree.add_device(FakeDevice("0:0:2:0", 0, "sg2")
                        .identified("DISKCO  ", "FAST DISK       ", "0100")
                        .claimed_by("sd")
                        .without_inquiry_attribute());
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg1").claimed_by("st"));
    tree.add_device(FakeDevice("0:0:0:0", 0x0C, "sg0").identified("IET     ", "Controller      ", "0001"));
    tree.add_device(
        FakeDevice("0:2:1:0", 8, "sg3").identified("ROBOT   ", "CHANGER         ", "2.00").claimed_by("ch"));
    tree.add_device(FakeDevice("1:0:5:0", 1, "sg4"));
    tree.add_device(FakeDevice("0:0:0:300", 0, "sg5"));  // a LUN beyond one byte
    fs::create_directories(tree.sys() + "/bus/scsi/devices/target0:0:0");

    const AdapterInquiry data = inquiry_of(0);
    ASSERT_EQ(data.buses.size(), 3u);  // bus 1 has no device but is listed
    for (const BusInquiry& bus : data.buses) EXPECT_EQ(bus.initiator_id, 7);
    struct Expected {
        unsigned bus, target, lun;
        bool claimed;
        std::uint8_t type;
        const char* identification;  // inquiry bytes 8 to 35
    };
    // clang-format off
    const Expected expected[] = {
        {0, 0, 0, false, 0x0C, "IET     Controller      0001"},
        {0, 0, 1, true, 0x01, "ACME    TAPE DRIVE 9000 1.0 "},
        {0, 2, 0, true, 0x00, "DISKCO  FAST DISK       0100"},
        {2, 1, 0, true, 0x08, "ROBOT   CHANGER         2.00"},
    };
    // clang-format on
    std::size_t index[3] = {0, 0, 0};
    for (const Expected& e : expected) {
        ASSERT_LT(index[e.bus], data.buses[e.bus].devices.size()) << e.identification;
        const InquiryRecord& record = data.buses[e.bus].devices[index[e.bus]++];
        EXPECT_EQ(record.path_id, e.bus) << e.identification;
        EXPECT_EQ(record.target_id, e.target) << e.identification;
        EXPECT_EQ(record.lun, e.lun) << e.identification;
        EXPECT_EQ(record.claimed, e.claimed) << e.identification;
        EXPECT_EQ(record.inquiry[0], e.type) << e.identification;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.inquiry + 8), 28), e.identification);
    }
    EXPECT_EQ(data.buses[0].devices.size(), 3u);
    EXPECT_TRUE(data.buses[1].devices.empty());
    EXPECT_EQ(data.buses[2].devices.size(), 1u);
}

TEST_F(LinuxSgDiscovery, InquiryBytesComeFromTheAttributeOrAreBuiltFromTheIdentification) {
    tree.add_host(0);
    tree.add_device(FakeDevice("0:0:0:0", 1, "sg0"));
    tree.add_device(FakeDevice("0:0:1:0", 1, "sg1").identified("OLD", "DRIVE", "7").without_inquiry_attribute());
    const AdapterInquiry data = inquiry_of(0);
    ASSERT_EQ(data.buses.size(), 1u);
    ASSERT_EQ(data.buses[0].devices.size(), 2u);

    const std::uint8_t* from_attribute = data.buses[0].devices[0].inquiry;
    const std::uint8_t attribute_header[8] = {0x01, 0x00, 0x05, 0x12, 0x3D, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(from_attribute, attribute_header, 8), 0);

    // Built: type, version from scsi_level 6 (SPC-4 = 5), response format 2,
    // additional length 31, fields padded with blanks.
    const std::uint8_t* built = data.buses[0].devices[1].inquiry;
    const std::uint8_t built_header[8] = {0x01, 0x00, 0x05, 0x02, 31, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(built, built_header, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(built + 8), 28), "OLD     DRIVE           7   ");
}

TEST_F(LinuxSgDiscovery, InitiatorIdIsThisIdOr255WhenTheHostHasNone) {
    const struct {
        unsigned host;
        const char* this_id;
        std::uint8_t expected;
    } cases[] = {{0, "7", 7}, {1, "", 255}, {2, "-1", 255}, {3, "15", 15}};
    for (const auto& c : cases) {
        tree.add_host(c.host, c.this_id);
        const AdapterInquiry data = inquiry_of(c.host);
        ASSERT_EQ(data.buses.size(), 1u) << c.this_id;  // no device: one empty bus
        EXPECT_TRUE(data.buses[0].devices.empty());
        EXPECT_EQ(data.buses[0].initiator_id, c.expected) << c.this_id;
    }
}

// A tape handle opens nothing: st lets one process at a time open a tape's
// node, so a look at every tape of the machine (discovery, a scan) must not
// open them. The first command opens st's non-rewinding node, without
// waiting for a drive that is not ready; the handle keeps it until closed.
TEST_F(LinuxSgDiscovery, TapeNodeIsOpenedByTheFirstCommand) {
    tree.add_host(0);
    tree.add_tape(0, "0:0:0:1");
    calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? 0 : -ENOTTY; };
    std::uint32_t code = 99;
    const Handle looked_at = open_ok(tape_dev(0));
    ScsiAddress address;
    EXPECT_TRUE(call(port->get_address(looked_at, address), code));
    EXPECT_EQ(port->device_node(looked_at, address), tree.dev() + "/nst0");
    EXPECT_TRUE(call(port->close(looked_at), code));
    EXPECT_TRUE(calls.opens.empty());
    EXPECT_TRUE(calls.closed.empty());

    const Handle handle = open_ok(tape_dev(0));
    EXPECT_TRUE(calls.opens.empty());
    PassThroughRequest request;
    request.cdb_length = 6;
    SenseArea sense;
    EXPECT_TRUE(call(port->pass_through(handle, request, sense), code));
    EXPECT_TRUE(call(port->pass_through(handle, request, sense), code));
    ASSERT_EQ(calls.opens.size(), 1u);
    EXPECT_EQ(calls.opens[0].path, tree.dev() + "/nst0");
    EXPECT_EQ(calls.opens[0].flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(calls.opens[0].flags & O_NONBLOCK, 0);
    EXPECT_TRUE(call(port->close(handle), code));
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"nst0"}));
}

// A node this process may not open fails the open of the tape device, as
// before; one that another process holds or that fails otherwise fails the
// command that would have opened it, and the next command tries again.
TEST_F(LinuxSgDiscovery, TapeDeviceOpenFailuresMapOntoCodes) {
    calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? 0 : -ENOTTY; };
    struct Case {
        const char* what;
        int error;
        bool opens;  // the handle; then the first command fails
        std::uint32_t code;
    };
    // clang-format off
    const Case cases[] = {
        {"held by another process", EBUSY, true, ERROR_IN_USE},
        {"no permission", EACCES, false, ERROR_ACCESS_DENIED},
        {"not permitted", EPERM, false, ERROR_ACCESS_DENIED},
        {"node without a drive", ENXIO, true, ERROR_NOT_FOUND},
        {"another failure", EIO, true, errno_code(EIO)},
        {"no such node", 0, false, ERROR_NOT_FOUND},
    };
    // clang-format on
    tree.add_tape(0, "0:0:0:1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.open_errno.clear();
        const std::uint8_t number = c.error != 0 ? 0 : 4;  // there is no /dev/nst4
        if (c.error != 0) calls.open_errno["nst0"] = c.error;
        Handle handle = INVALID_HANDLE;
        std::uint32_t code = 99;
        const bool opened = call(port->open_tape(number, handle), code);
        EXPECT_EQ(opened, c.opens);
        if (opened) {
            PassThroughRequest request;
            request.cdb_length = 6;
            SenseArea sense;
            EXPECT_FALSE(call(port->pass_through(handle, request, sense), code));
            calls.open_errno.clear();
            std::uint32_t later = 99;
            EXPECT_TRUE(call(port->pass_through(handle, request, sense), later));
            EXPECT_TRUE(call(port->close(handle), later));
        }
        EXPECT_EQ(code, c.code);
    }
}

// sysfs links tape device N to its drive without the node being opened; only
// where sysfs does not know the tape is the node itself asked (the open one,
// or opened for the moment).
TEST_F(LinuxSgDiscovery, TapeAddressComesFromSysfsOrElseFromTheNode) {
    tree.add_tape(0, "0:0:0:1");
    FakeTree::write(tree.dev() + "/nst1", "");  // no class/scsi_tape/nst1
    const Handle sysfs_tape = open_ok(tape_dev(0));
    const Handle ioctl_tape = open_ok(tape_dev(1));
    calls.on_ioctl = [&](int fd, unsigned long request, void* arg) {
        if (calls.name_of(fd) != "nst1") return -ENOTTY;
        if (request == SCSI_IOCTL_GET_IDLUN) {
            // target | lun << 8 | channel << 16 | low byte of host << 24
            static_cast<int*>(arg)[0] = 9 | (5 << 8) | (2 << 16) | (6 << 24);
            return 0;
        }
        if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
            *static_cast<int*>(arg) = 6;
            return 0;
        }
        return -ENOTTY;
    };
    ScsiAddress address;
    std::uint32_t code = 99;
    ASSERT_TRUE(call(port->get_address(sysfs_tape, address), code));
    EXPECT_EQ(code, ERROR_NONE);
    EXPECT_EQ(address.adapter, 0);
    EXPECT_EQ(address.bus, 0);
    EXPECT_EQ(address.target, 0);
    EXPECT_EQ(address.lun, 1);
    EXPECT_TRUE(calls.opens.empty());

    ASSERT_TRUE(call(port->get_address(ioctl_tape, address), code));
    EXPECT_EQ(address.adapter, 6);
    EXPECT_EQ(address.bus, 2);
    EXPECT_EQ(address.target, 9);
    EXPECT_EQ(address.lun, 5);
    ASSERT_EQ(calls.opens.size(), 1u);
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"nst1"}));
}

TEST_F(LinuxSgDiscovery, TapeWithoutAnyAddressFailsItsQuery) {
    tree.add_tape(0, "not-an-address");
    const Handle tape = open_ok(tape_dev(0));
    ScsiAddress address;
    std::uint32_t code = 0;
    EXPECT_FALSE(call(port->get_address(tape, address), code));
    EXPECT_EQ(code, ERROR_NOT_SUPPORTED);  // the ioctl's ENOTTY
}

TEST_F(LinuxSgDiscovery, QueriesOnTheWrongKindOfHandleOrAClosedOneFail) {
    tree.add_host(0);
    tree.add_tape(0, "0:0:0:1");
    const Handle adapter = open_ok(adapter_dev(0));
    const Handle tape = open_ok(tape_dev(0));
    AdapterInquiry data;
    ScsiAddress address;
    std::uint32_t code = 0;
    EXPECT_FALSE(call(port->get_inquiry_data(tape, data), code));
    EXPECT_EQ(code, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(call(port->get_address(adapter, address), code));
    EXPECT_EQ(code, ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(call(port->close(adapter), code));
    EXPECT_FALSE(call(port->close(adapter), code));
    EXPECT_EQ(code, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(call(port->get_inquiry_data(adapter, data), code));
    EXPECT_EQ(code, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(call(port->close(INVALID_HANDLE), code));
}

// Commands through an adapter handle reach a device through its sg node,
// opened exclusively and without waiting by the first command to that device
// (opening the adapter opens none), so that each device of a host is claimed
// on its own and a node held elsewhere stops only its own device.
class LinuxSgAdapterNodes : public LinuxSgDiscovery {
protected:
    void SetUp() override {
        LinuxSgDiscovery::SetUp();
        tree.add_host(0);
        tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));                   // unclaimed tape
        tree.add_device(FakeDevice("0:0:2:1", 8, "sg6"));                   // unclaimed changer
        tree.add_device(FakeDevice("0:0:3:0", 1, "sg7").claimed_by("st"));  // reached through st
        tree.add_device(FakeDevice("0:0:4:0", 0, "sg8"));                   // disk
        tree.add_device(FakeDevice("0:0:5:0", 0));                          // sg not loaded
        tree.add_device(FakeDevice("0:0:6:0", 0, "sg9").without_dev_node());
        calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? 0 : -ENOTTY; };
    }

    std::uint8_t buffer[512] = {};

    bool send(Handle adapter, std::uint8_t target, std::uint8_t lun, std::uint32_t& code) {
        PassThroughRequest request;
        request.target_id = target;
        request.lun = lun;
        request.cdb_length = 6;  // TEST UNIT READY
        request.data_length = sizeof buffer;
        request.data_buffer = buffer;
        SenseArea sense;
        const bool ok = call(port->pass_through(adapter, request, sense), code);
        if (!ok) {
            EXPECT_EQ(last_result.scsi_status, 0);
            EXPECT_EQ(last_result.moved, 0u);
            EXPECT_EQ(last_result.sense_length, 0);
        }
        return ok;
    }

    std::vector<std::string> opened_names() const {
        std::vector<std::string> names;
        for (const FakeCalls::Open& open : calls.opens) names.push_back(fs::path(open.path).filename().string());
        return names;
    }
};

TEST_F(LinuxSgAdapterNodes, EachNodeIsClaimedByTheFirstCommandToItsDeviceAllClosedWithTheAdapter) {
    const Handle adapter = open_ok(adapter_dev(0));
    EXPECT_TRUE(opened_names().empty());
    std::uint32_t code = 99;
    ASSERT_TRUE(send(adapter, 2, 0, code));
    EXPECT_EQ(code, ERROR_NONE);
    EXPECT_EQ(opened_names(), (std::vector<std::string>{"sg5"}));
    ASSERT_TRUE(send(adapter, 2, 0, code));
    ASSERT_TRUE(send(adapter, 2, 1, code));
    ASSERT_TRUE(send(adapter, 4, 0, code));
    ASSERT_TRUE(send(adapter, 4, 0, code));
    EXPECT_EQ(opened_names(), (std::vector<std::string>{"sg5", "sg6", "sg8"}));
    for (const FakeCalls::Open& open : calls.opens) {
        EXPECT_EQ(open.flags & O_ACCMODE, O_RDWR) << open.path;
        EXPECT_NE(open.flags & O_EXCL, 0) << open.path;
        EXPECT_NE(open.flags & O_NONBLOCK, 0) << open.path;
    }
    EXPECT_EQ(calls.ioctl_count, 5);
    EXPECT_TRUE(call(port->close(adapter), code));
    EXPECT_EQ(calls.closed.size(), 3u);
}

// Another process holding one device's node (another zvtape on that drive)
// makes that device "in use", and only that one: the adapter opens, and its
// other devices take commands.
TEST_F(LinuxSgAdapterNodes, HeldNodeStopsOnlyItsOwnDevice) {
    struct Device {
        std::uint8_t target, lun;
        const char* node;
    };
    const Device devices[] = {{2, 0, "sg5"}, {2, 1, "sg6"}, {4, 0, "sg8"}};
    for (const Device& held : devices) {
        SCOPED_TRACE(held.node);
        calls = FakeCalls{};
        calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? 0 : -ENOTTY; };
        calls.open_errno[held.node] = EBUSY;
        const Handle adapter = open_ok(adapter_dev(0));
        EXPECT_TRUE(port->node_failures().empty());
        for (const Device& device : devices) {
            std::uint32_t code = 99;
            const bool sent = send(adapter, device.target, device.lun, code);
            EXPECT_EQ(sent, &device != &held) << device.node;
            EXPECT_EQ(code, &device == &held ? ERROR_IN_USE : ERROR_NONE) << device.node;
        }
        EXPECT_EQ(calls.ioctl_count, 2);
        ASSERT_EQ(port->node_failures().size(), 1u);
        EXPECT_EQ(port->node_failures()[0].node, tree.dev() + "/" + held.node);
        std::uint32_t code = 99;
        EXPECT_TRUE(call(port->close(adapter), code));
        EXPECT_EQ(calls.closed.size(), 2u);  // the two nodes it took
    }
}

// The node a device could not be reached through says which node and, where
// sysfs tells without opening it, which device is behind it; a node that is
// not there at all is no such failure. A node fails the first command to its
// device, except that one this process may not open at all is named already
// by the open: of the tape device, or of the adapter for its unclaimed tape
// drives and changers (a scan says what to fix), without opening it.
TEST_F(LinuxSgAdapterNodes, NodesThatCannotBeOpenedAreNamedWithTheirDevice) {
    tree.add_tape(0, "0:0:3:0");
    struct Case {
        const char* what;
        DeviceRef device;  // opened; an adapter then sends to the node's device
        const char* node;  // failing, with its errno
        int error;
        bool opens;
        bool named_at_open;
        std::uint32_t code;
        std::string address;  // "A:B:T:L" of the device, empty for none
    };
    // clang-format off
    const Case cases[] = {
        {"tape device without permission", tape_dev(0), "nst0", EACCES, false, true, ERROR_ACCESS_DENIED, "0:0:3:0"},
        {"tape device held", tape_dev(0), "nst0", EBUSY, true, false, ERROR_IN_USE, "0:0:3:0"},
        {"adapter whose drive is held", adapter_dev(0), "sg6", EBUSY, true, false, ERROR_IN_USE, "0:0:2:1"},
        {"adapter whose drive's node has no permission", adapter_dev(0), "sg5", EACCES, true, true,
         ERROR_ACCESS_DENIED, "0:0:2:0"},
        {"adapter whose disk's node has no permission", adapter_dev(0), "sg8", EACCES, true, false,
         ERROR_ACCESS_DENIED, "0:0:4:0"},
        {"no such tape device", tape_dev(4), "", 0, false, false, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls = FakeCalls{};
        if (c.error != 0) calls.open_errno[c.node] = c.error;
        Handle handle = INVALID_HANDLE;
        const Result opened = open_device(*port, c.device, handle);
        EXPECT_EQ(opened.ok(), c.opens);
        EXPECT_EQ(port->node_failures().size(), c.named_at_open ? 1u : 0u);
        if (opened.ok()) {
            EXPECT_TRUE(calls.opens.empty());
            unsigned host = 0, bus = 0, target = 0, lun = 0;
            ASSERT_EQ(std::sscanf(c.address.c_str(), "%u:%u:%u:%u", &host, &bus, &target, &lun), 4);
            std::uint32_t code = 0;
            EXPECT_FALSE(send(handle, static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(lun), code));
            EXPECT_EQ(code, c.code);
        }
        const std::vector<NodeFailure> failures = port->node_failures();
        if (opened.ok()) port->close(handle);
        if (c.error == 0) {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);  // named once, however often it failed
        const NodeFailure& failure = failures.front();
        EXPECT_EQ(failure.node, tree.dev() + "/" + c.node);
        EXPECT_EQ(error_code(failure.error), c.code);
        ASSERT_TRUE(failure.has_address);
        char address[32];
        std::snprintf(address, sizeof address, "%u:%u:%u:%u", unsigned(failure.address.adapter),
                      unsigned(failure.address.bus), unsigned(failure.address.target), unsigned(failure.address.lun));
        EXPECT_EQ(address, c.address);
    }
}

// An adapter opened for a program that only looks takes no node for itself:
// its commands go through nodes opened shared, which a run that claims the
// drive later finds free again once the command is done.
TEST_F(LinuxSgAdapterNodes, SharedAdapterOpensItsNodesWithoutExclusion) {
    Handle adapter = INVALID_HANDLE;
    std::uint32_t code = 99;
    ASSERT_TRUE(call(port->open_adapter_shared(0, adapter), code));
    EXPECT_TRUE(calls.opens.empty());
    ASSERT_TRUE(send(adapter, 2, 0, code));
    ASSERT_EQ(calls.opens.size(), 1u);
    EXPECT_EQ(calls.opens[0].path, tree.dev() + "/sg5");
    EXPECT_EQ(calls.opens[0].flags & O_EXCL, 0);
    EXPECT_NE(calls.opens[0].flags & O_NONBLOCK, 0);
    EXPECT_TRUE(call(port->close(adapter), code));
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"sg5"}));
}

// The unit serial number page that the kernel read when it found the device
// comes from sysfs, as it is, with the device's sg node; nothing is opened.
TEST_F(LinuxSgAdapterNodes, StoredSerialPageComesFromSysfsWithTheGenericNode) {
    const std::string page("\x01\x80\x00\x06HU1234\x00\xFF", 12);
    tree.add_device(FakeDevice("0:1:0:0", 1, "sg10").with_serial_page(page));
    tree.add_device(FakeDevice("0:1:1:0", 1).with_serial_page(page));                             // no sg node
    tree.add_device(FakeDevice("0:1:2:0", 1, "sg12").without_dev_node().with_serial_page(page));  // none in /dev
    tree.add_tape(0, "0:1:0:0");
    const Handle adapter = open_ok(adapter_dev(0));
    const Handle tape = open_ok(tape_dev(0));
    struct Case {
        const char* what;
        Handle handle;
        ScsiAddress device;
        bool has_page;
        std::string node;
    };
    const Case cases[] = {
        {"page and node", adapter, {0, 1, 0, 0}, true, tree.dev() + "/sg10"},
        {"page without sg node", adapter, {0, 1, 1, 0}, true, ""},
        {"page, sg node not in /dev", adapter, {0, 1, 2, 0}, true, ""},
        {"no page kept", adapter, {0, 0, 2, 0}, false, ""},
        {"no such device", adapter, {0, 7, 0, 0}, false, ""},
        {"not an adapter handle", tape, {0, 1, 0, 0}, false, ""},
        {"no handle", INVALID_HANDLE, {0, 1, 0, 0}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StoredSerialPage stored = port->stored_serial_page(c.handle, c.device);
        EXPECT_EQ(std::string(stored.bytes.begin(), stored.bytes.end()), c.has_page ? page : "");
        EXPECT_EQ(stored.node, c.node);
    }
    EXPECT_TRUE(calls.opens.empty());
}

TEST_F(LinuxSgAdapterNodes, NodeFailuresFailTheCommandWithTheirCode) {
    const Handle adapter = open_ok(adapter_dev(0));
    calls.opens.clear();
    struct Case {
        const char* what;
        std::uint8_t target, lun;
        int open_errno;  // injected on sg8, 0 for none
        std::uint32_t code;
    };
    // clang-format off
    const Case cases[] = {
        {"no such device", 9, 0, 0, ERROR_NOT_FOUND},
        {"no such LUN", 2, 7, 0, ERROR_NOT_FOUND},
        {"sg module not loaded", 5, 0, 0, ERROR_NO_SG_NODE},
        {"node missing in /dev", 6, 0, 0, ERROR_NOT_FOUND},
        {"held by another process", 4, 0, EBUSY, ERROR_IN_USE},
        {"no permission", 4, 0, EACCES, ERROR_ACCESS_DENIED},
        {"not permitted", 4, 0, EPERM, ERROR_ACCESS_DENIED},
    };
    // clang-format on
    for (const Case& c : cases) {
        calls.open_errno.clear();
        if (c.open_errno != 0) calls.open_errno["sg8"] = c.open_errno;
        std::uint32_t code = 0;
        EXPECT_FALSE(send(adapter, c.target, c.lun, code)) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_EQ(calls.ioctl_count, 0);
    // The node is named once, with the latest reason.
    ASSERT_EQ(port->node_failures().size(), 1u);
    EXPECT_EQ(port->node_failures()[0].node, tree.dev() + "/sg8");
    EXPECT_EQ(error_code(port->node_failures()[0].error), ERROR_ACCESS_DENIED);
    // Once the other process lets go, the next command gets through.
    calls.open_errno.clear();
    std::uint32_t code = 99;
    EXPECT_TRUE(send(adapter, 4, 0, code));
    EXPECT_EQ(code, ERROR_NONE);
}

}  // namespace
}  // namespace zv::port
