// The SG_IO request a command becomes, and how the kernel's answer (status,
// residual count, sense, host and driver status, errno) comes back through
// the port driver interface.
#include <fcntl.h>
#include <scsi/sg.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fake_tree.h"

namespace zv::port {
namespace {

using namespace testing_support;

class LinuxSgIo : public ::testing::Test {
protected:
    void SetUp() override {
        tree.add_tape(0, "0:0:0:1");
        port = make_linux_sg_port(tree.sys(), tree.dev(), calls);
        ASSERT_TRUE(port->open_tape(0, tape).ok());
        calls.on_ioctl = [this](int fd, unsigned long request, void* arg) {
            if (request != SG_IO) return -ENOTTY;
            EXPECT_EQ(calls.name_of(fd), "nst0");
            auto* header = static_cast<sg_io_hdr_t*>(arg);
            seen = *header;
            std::memcpy(seen_cdb, header->cmdp, header->cmd_len);
            if (answer.error != 0) return -answer.error;
            header->status = answer.status;
            header->masked_status = answer.masked_status;
            header->host_status = answer.host;
            header->driver_status = answer.driver;
            header->resid = answer.resid;
            header->sb_len_wr = answer.sense_length;
            for (unsigned i = 0; i < answer.sense_length && i < header->mx_sb_len; ++i)
                header->sbp[i] = static_cast<unsigned char>(0x70 + i);
            return 0;
        };
    }

    struct Answer {
        int error = 0;
        unsigned char status = 0, masked_status = 0;
        unsigned short host = 0, driver = 0;
        int resid = 0;
        unsigned char sense_length = 0;
    };

    FakeTree tree;
    FakeCalls calls;
    std::unique_ptr<PortDriver> port;
    Handle tape = INVALID_HANDLE;
    Answer answer;
    sg_io_hdr_t seen{};
    std::uint8_t seen_cdb[16] = {};
    std::uint8_t buffer[4096] = {};
    SenseArea sense;
};

TEST_F(LinuxSgIo, RequestCarriesCdbDirectionBufferTimeoutAndSenseRoom) {
    struct Case {
        const char* what;
        std::uint8_t cdb_length;
        Direction direction;
        std::uint32_t length;
        int dxfer_direction;
    };
    // clang-format off
    const Case cases[] = {
        {"read", 6, Direction::in, 4096, SG_DXFER_FROM_DEV},
        {"write", 6, Direction::out, 1024, SG_DXFER_TO_DEV},
        {"no data", 6, Direction::in, 0, SG_DXFER_NONE},
        {"no data out", 6, Direction::out, 0, SG_DXFER_NONE},
        {"ten-byte CDB", 10, Direction::in, 20, SG_DXFER_FROM_DEV},
        {"sixteen-byte CDB", 16, Direction::in, 8, SG_DXFER_FROM_DEV},
    };
    // clang-format on
    for (const Case& c : cases) {
        PassThroughRequest request;
        request.cdb_length = c.cdb_length;
        for (std::uint8_t i = 0; i < 16; ++i) request.cdb[i] = static_cast<std::uint8_t>(0xA0 + i);
        request.direction = c.direction;
        request.data_length = c.length;
        request.data_buffer = buffer;
        std::uint32_t code = 99;
        ASSERT_TRUE(call(port->pass_through(tape, request, sense), code)) << c.what;
        EXPECT_EQ(seen.interface_id, 'S') << c.what;
        EXPECT_EQ(seen.dxfer_direction, c.dxfer_direction) << c.what;
        EXPECT_EQ(seen.dxfer_len, c.length) << c.what;
        EXPECT_EQ(seen.dxferp, c.length != 0 ? static_cast<void*>(buffer) : nullptr) << c.what;
        EXPECT_EQ(seen.cmd_len, c.cdb_length) << c.what;
        EXPECT_EQ(std::memcmp(seen_cdb, request.cdb, c.cdb_length), 0) << c.what;
        EXPECT_EQ(seen.mx_sb_len, 255) << c.what;
        EXPECT_EQ(seen.sbp, sense.bytes) << c.what;
        EXPECT_EQ(seen.timeout, 108000u * 1000u) << c.what;  // 30 hours in ms
        EXPECT_EQ(seen.iovec_count, 0) << c.what;
    }
}

TEST_F(LinuxSgIo, OverlongTimeoutIsClampedAndBadCdbLengthsAreRefused) {
    PassThroughRequest request;
    request.cdb_length = 6;
    request.timeout_seconds = 0xFFFFFFFFu;
    std::uint32_t code = 99;
    ASSERT_TRUE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(seen.timeout, UINT_MAX);

    for (std::uint8_t length : {0, 17}) {
        request.cdb_length = length;
        EXPECT_FALSE(call(port->pass_through(tape, request, sense), code));
        EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(calls.ioctl_count, 1);
}

// One row per kernel answer: what the port reports back.
TEST_F(LinuxSgIo, KernelAnswersMapOntoOutcome) {
    struct Case {
        const char* what;
        std::uint32_t length;
        Answer answer;
        bool ok;
        std::uint32_t code;
        std::uint8_t status;
        std::uint32_t moved;
        std::uint8_t sense_count;
    };
    // answer: {errno, status, masked_status, host_status, driver_status, resid, sb_len_wr}
    // clang-format off
    const Case cases[] = {
        {"good", 4096, {0, 0, 0, 0, 0, 0, 0}, true, ERROR_NONE, 0x00, 4096, 0},
        {"short read", 4096, {0, 0, 0, 0, 0, 1024, 0}, true, ERROR_NONE, 0x00, 3072, 0},
        {"nothing moved", 4096, {0, 0, 0, 0, 0, 4096, 0}, true, ERROR_NONE, 0x00, 0, 0},
        {"resid beyond length", 4096, {0, 0, 0, 0, 0, 9999, 0}, true, ERROR_NONE, 0x00, 0, 0},
        {"negative resid", 4096, {0, 0, 0, 0, 0, -5, 0}, true, ERROR_NONE, 0x00, 4096, 0},
        {"check condition with sense", 1024, {0, 0x02, 0x01, 0, DRIVER_SENSE, 1024, 18}, true, ERROR_NONE, 0x02, 0, 18},
        {"sense with retry suggestion", 0, {0, 0x02, 0, 0, 0x18, 0, 18}, true, ERROR_NONE, 0x02, 0, 18},
        {"status only masked", 0, {0, 0, 0x0C, 0, 0, 0, 0}, true, ERROR_NONE, 0x18, 0, 0},
        {"busy", 0, {0, 0x08, 0, 0, 0, 0, 0}, true, ERROR_NONE, 0x08, 0, 0},
        {"sense count clamped", 0, {0, 0x02, 0, 0, DRIVER_SENSE, 0, 255}, true, ERROR_NONE, 0x02, 0, 255},
        {"no connect", 512, {0, 0, 0, DID_NO_CONNECT, 0, 0, 0}, false, 0x20020100, 0, 0, 0},
        {"bus busy", 512, {0, 0, 0, DID_BUS_BUSY, 0, 0, 0}, false, 0x20020200, 0, 0, 0},
        {"time out", 512, {0, 0, 0, DID_TIME_OUT, 0, 12, 0}, false, 0x20020300, 0, 0, 0},
        {"bad target", 0, {0, 0, 0, DID_BAD_TARGET, 0, 0, 0}, false, 0x20020400, 0, 0, 0},
        {"reset", 512, {0, 0x02, 0, DID_RESET, 0, 0, 18}, false, ERROR_BUS_RESET, 0, 0, 0},
        {"transport disrupted", 0, {0, 0, 0, DID_TRANSPORT_DISRUPTED, 0, 0, 0}, false, 0x20020E00, 0, 0, 0},
        {"driver time out", 0, {0, 0, 0, 0, DRIVER_TIMEOUT, 0, 0}, false, 0x20020006, 0, 0, 0},
        {"driver error with sense", 0, {0, 0, 0, 0, DRIVER_SENSE | DRIVER_ERROR, 0, 0}, false, 0x2002000C, 0, 0, 0},
        {"host and driver", 0, {0, 0, 0, DID_ERROR, DRIVER_HARD, 0, 0}, false, 0x20020707, 0, 0, 0},
        {"too large for the queue", 1u << 24, {EINVAL, 0, 0, 0, 0, 0, 0}, false, ERROR_TRANSFER_TOO_LARGE, 0, 0, 0},
        {"too large for buffers", 1u << 24, {ENOMEM, 0, 0, 0, 0, 0, 0}, false, ERROR_TRANSFER_TOO_LARGE, 0, 0, 0},
        {"beyond max_hw_sectors", 1u << 25, {EIO, 0, 0, 0, 0, 0, 0}, false, ERROR_TRANSFER_TOO_LARGE, 0, 0, 0},
        {"EINVAL without data", 0, {EINVAL, 0, 0, 0, 0, 0, 0}, false, errno_code(EINVAL), 0, 0, 0},
        {"EIO without data", 0, {EIO, 0, 0, 0, 0, 0, 0}, false, errno_code(EIO), 0, 0, 0},
        {"filtered command", 0, {EPERM, 0, 0, 0, 0, 0, 0}, false, ERROR_COMMAND_NOT_PERMITTED, 0, 0, 0},
        {"filtered data command", 512, {EPERM, 0, 0, 0, 0, 0, 0}, false, ERROR_COMMAND_NOT_PERMITTED, 0, 0, 0},
        {"device gone", 0, {ENODEV, 0, 0, 0, 0, 0, 0}, false, ERROR_NOT_FOUND, 0, 0, 0},
        {"device offline", 0, {ENXIO, 0, 0, 0, 0, 0, 0}, false, ERROR_NOT_FOUND, 0, 0, 0},
        {"no permission", 0, {EACCES, 0, 0, 0, 0, 0, 0}, false, ERROR_ACCESS_DENIED, 0, 0, 0},
        {"busy node", 0, {EBUSY, 0, 0, 0, 0, 0, 0}, false, ERROR_IN_USE, 0, 0, 0},
        {"not an sg node", 0, {ENOTTY, 0, 0, 0, 0, 0, 0}, false, ERROR_NOT_SUPPORTED, 0, 0, 0},
        {"interrupted", 512, {EINTR, 0, 0, 0, 0, 0, 0}, false, errno_code(EINTR), 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        answer = c.answer;
        PassThroughRequest request;
        request.cdb_length = 6;
        request.direction = Direction::in;
        request.data_length = c.length;
        request.data_buffer = buffer;
        std::memset(sense.bytes, 0xEE, sizeof sense.bytes);
        std::uint32_t code = 99;
        EXPECT_EQ(call(port->pass_through(tape, request, sense), code), c.ok) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(last_result.scsi_status, c.status) << c.what;
        EXPECT_EQ(last_result.moved, c.moved) << c.what;
        EXPECT_EQ(last_result.sense_length, c.sense_count) << c.what;
        if (c.sense_count != 0) {
            EXPECT_EQ(sense.bytes[0], 0x70) << c.what;
            EXPECT_EQ(sense.bytes[c.sense_count - 1], static_cast<std::uint8_t>(0x70 + c.sense_count - 1)) << c.what;
        }
    }
}

// An SG_IO that moves data and fails: "too large" only where the kernel's
// answer means that on the node the command went through. st's SG_IO says EIO
// for a length beyond max_hw_sectors; sg never does, so there EIO is an I/O
// error. EINVAL (beyond the queue's limits) and ENOMEM (no buffers that
// large) mean the length on both.
TEST_F(LinuxSgIo, DataCommandFailuresMeanTooLargeOnlyWhereTheKernelSaysSo) {
    tree.add_host(0);
    tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    std::uint32_t code = 0;
    Handle adapter = INVALID_HANDLE;
    ASSERT_TRUE(port->open_adapter(0, adapter).ok());
    int error = 0;
    bool st_refuses = false;
    calls.on_ioctl = [&](int fd, unsigned long request, void*) {
        if (request != SG_IO) return -ENOTTY;
        if (calls.name_of(fd) == "nst0") return st_refuses ? -EPERM : -error;
        return -error;
    };
    struct Case {
        const char* what;
        int error;
        std::uint32_t st, sg;  // the code through st, through an sg node
    };
    // clang-format off
    const Case cases[] = {
        {"EIO", EIO, ERROR_TRANSFER_TOO_LARGE, errno_code(EIO)},
        {"EINVAL", EINVAL, ERROR_TRANSFER_TOO_LARGE, ERROR_TRANSFER_TOO_LARGE},
        {"ENOMEM", ENOMEM, ERROR_TRANSFER_TOO_LARGE, ERROR_TRANSFER_TOO_LARGE},
    };
    // clang-format on
    // A READ of the whole buffer from the unclaimed drive at SCSI id 2 (or
    // from the tape, which does not look at the address).
    const auto read_through = [&](Handle handle) {
        PassThroughRequest request;
        request.target_id = 2;
        request.cdb_length = 6;
        request.data_length = sizeof buffer;
        request.data_buffer = buffer;
        EXPECT_FALSE(call(port->pass_through(handle, request, sense), code));
        return code;
    };
    for (const Case& c : cases) {
        error = c.error;
        EXPECT_EQ(read_through(tape), c.st) << c.what << " through st";
        EXPECT_EQ(read_through(adapter), c.sg) << c.what << " through the adapter's sg node";
    }
    // The tape's own sg node, once st has refused SG_IO.
    st_refuses = true;
    for (const Case& c : cases) {
        error = c.error;
        EXPECT_EQ(read_through(tape), c.sg) << c.what << " through the tape's sg node";
    }
}

TEST_F(LinuxSgIo, SmallerSenseRoomIsPassedOn) {
    answer = {0, 0x02, 0, 0, DRIVER_SENSE, 0, 18};
    PassThroughRequest request;
    request.cdb_length = 6;
    request.sense_capacity = 8;
    std::uint32_t code = 99;
    ASSERT_TRUE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(seen.mx_sb_len, 8);
    EXPECT_EQ(last_result.sense_length, 8);
}

// st passes SG_IO on only for processes with CAP_SYS_RAWIO; then the tape's
// sg node carries the commands, for a process allowed to open it.
TEST_F(LinuxSgIo, CommandsRefusedByStGoThroughTheTapesSgNode) {
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    int sg_answer = 0;
    std::vector<int> fds;
    calls.on_ioctl = [&](int fd, unsigned long request, void*) {
        if (request != SG_IO) return -ENOTTY;
        fds.push_back(fd);
        return calls.name_of(fd) == "nst0" ? -EPERM : sg_answer;
    };
    PassThroughRequest request;
    request.cdb_length = 6;
    std::uint32_t code = 99;
    ASSERT_TRUE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(code, ERROR_NONE);
    ASSERT_TRUE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(calls.names_of(fds), (std::vector<std::string>{"nst0", "sg3", "sg3"}));  // st once, then sg only
    ASSERT_EQ(calls.opens.size(), 2u);
    EXPECT_EQ(calls.opens[1].path, tree.dev() + "/sg3");
    EXPECT_NE(calls.opens[1].flags & O_EXCL, 0);
    EXPECT_NE(calls.opens[1].flags & O_NONBLOCK, 0);
    sg_answer = -EPERM;  // sg's filter for a node opened read-only
    EXPECT_FALSE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(code, ERROR_COMMAND_NOT_PERMITTED);
    EXPECT_TRUE(call(port->close(tape), code));
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"nst0", "sg3"}));
}

// sg copies a command's data through the node's reserved buffer (32 KiB
// unless asked for more) when it fits, and allocates and clears pages for
// every command that does not: the buffer grows, before the command, to each
// larger transfer, once. st's node has none; the tape's sg node, taken when
// st refuses, does.
TEST_F(LinuxSgIo, SgNodesReserveTheLargestTransferOnce) {
    tree.add_host(0);
    tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    Handle adapter = INVALID_HANDLE;
    ASSERT_TRUE(port->open_adapter(0, adapter).ok());
    std::vector<std::string> log;
    bool st_refuses = false;
    calls.on_ioctl = [&](int fd, unsigned long request, void* arg) {
        if (request == SG_SET_RESERVED_SIZE) {
            log.push_back(calls.name_of(fd) + " reserve " + std::to_string(*static_cast<int*>(arg)));
            return 0;
        }
        if (request != SG_IO) return -ENOTTY;
        log.push_back(calls.name_of(fd) + " " + std::to_string(static_cast<sg_io_hdr_t*>(arg)->dxfer_len));
        return calls.name_of(fd) == "nst0" && st_refuses ? -EPERM : 0;
    };
    std::vector<std::uint8_t> data(1 << 20);
    const auto send = [&](Handle handle, std::uint32_t length) {
        PassThroughRequest request;
        request.target_id = 2;
        request.cdb_length = 6;
        request.data_length = length;
        request.data_buffer = data.data();
        std::uint32_t code = 99;
        EXPECT_TRUE(call(port->pass_through(handle, request, sense), code)) << length;
    };
    for (std::uint32_t length : {0u, 512u, 0x8000u, 0x10000u, 0x10000u, 0x100000u, 0x1000u, 0x100000u})
        send(adapter, length);
    send(tape, 0x100000);  // through st
    st_refuses = true;
    send(tape, 0x40000);
    send(tape, 0x40000);
    // clang-format off
    const std::vector<std::string> expected = {
        "sg5 0", "sg5 512", "sg5 32768",             // the adapter's node, within the default
        "sg5 reserve 65536", "sg5 65536", "sg5 65536",
        "sg5 reserve 1048576", "sg5 1048576", "sg5 4096", "sg5 1048576",
        "nst0 1048576", "nst0 262144",               // st's node; it refuses the second
        "sg3 reserve 262144", "sg3 262144", "sg3 262144",  // the tape's sg node
    };
    // clang-format on
    EXPECT_EQ(log, expected);
}

// The node the commands go through, as the summary names it: st's node, the
// tape's sg node once st refused SG_IO, or the adapter's node of the device.
TEST_F(LinuxSgIo, DeviceNodeIsTheOneTheCommandsGoThrough) {
    tree.add_host(0);
    tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    const ScsiAddress unclaimed{0, 0, 2, 0};
    EXPECT_EQ(port->device_node(tape, ScsiAddress{0, 0, 0, 1}), tree.dev() + "/nst0");

    Handle adapter = INVALID_HANDLE;
    ASSERT_TRUE(port->open_adapter(0, adapter).ok());
    EXPECT_EQ(port->device_node(adapter, ScsiAddress{0, 0, 5, 0}), "");  // no such device
    PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = 6;
    calls.on_ioctl = [this](int fd, unsigned long request_code, void*) {
        if (request_code != SG_IO) return -ENOTTY;
        return calls.name_of(fd) == "nst0" ? -EPERM : 0;  // st refuses, sg takes it
    };
    std::uint32_t code = 0;
    ASSERT_TRUE(call(port->pass_through(adapter, request, sense), code));
    EXPECT_EQ(port->device_node(adapter, unclaimed), tree.dev() + "/sg5");
    ASSERT_TRUE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(port->device_node(tape, ScsiAddress{0, 0, 0, 1}), tree.dev() + "/sg3");
    EXPECT_EQ(port->device_node(INVALID_HANDLE, unclaimed), "");
}

// One command carries at most the queue's segments of one page each, as the
// device's sg node reports them: asked of the adapter's own node, or of the
// tape's sg node opened shared for a moment while st keeps the device.
TEST_F(LinuxSgIo, TransferLimitComesFromTheSgNodesSegmentCount) {
    tree.add_host(0);
    tree.add_device(FakeDevice("0:0:2:0", 1, "sg5"));
    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    int segments = 2048;
    std::vector<int> asked;
    calls.on_ioctl = [&](int fd, unsigned long request_code, void* arg) {
        if (request_code == SG_IO) return 0;
        if (request_code != SG_GET_SG_TABLESIZE) return -ENOTTY;
        asked.push_back(fd);
        if (segments < 0) return segments;
        *static_cast<int*>(arg) = segments;
        return 0;
    };

    TransferLimit limit = port->transfer_limit(tape, ScsiAddress{0, 0, 0, 1});
    EXPECT_EQ(limit.bytes, 2048 * page);
    EXPECT_EQ(limit.source, "2048 segments of " + std::to_string(page / 1024) + " KiB, SG_GET_SG_TABLESIZE of " +
                                tree.dev() + "/sg3");
    ASSERT_EQ(calls.opens.size(), 1u);
    EXPECT_EQ(calls.opens[0].path, tree.dev() + "/sg3");
    EXPECT_EQ(calls.opens[0].flags & (O_EXCL | O_ACCMODE), O_RDONLY);  // shared: st keeps the device
    EXPECT_EQ(calls.names_of(asked), (std::vector<std::string>{"sg3"}));
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"sg3"}));

    Handle adapter = INVALID_HANDLE;
    ASSERT_TRUE(port->open_adapter(0, adapter).ok());
    const ScsiAddress unclaimed{0, 0, 2, 0};
    EXPECT_EQ(port->transfer_limit(adapter, unclaimed).bytes, 0u);  // no command yet: no node open
    PassThroughRequest request;
    request.target_id = 2;
    request.cdb_length = 6;
    std::uint32_t code = 0;
    ASSERT_TRUE(call(port->pass_through(adapter, request, sense), code));
    segments = 128;
    limit = port->transfer_limit(adapter, unclaimed);
    EXPECT_EQ(limit.bytes, 128 * page);
    EXPECT_NE(limit.source.find("128 segments"), std::string::npos);
    EXPECT_EQ(calls.name_of(asked.back()), "sg5");  // the adapter's own node of the device
    EXPECT_EQ(calls.names_of(calls.closed), (std::vector<std::string>{"sg3"}));

    for (const int answer : {-ENOTTY, 0}) {  // a kernel that does not say
        segments = answer;
        EXPECT_EQ(port->transfer_limit(adapter, unclaimed).bytes, 0u);
    }
    EXPECT_EQ(port->transfer_limit(INVALID_HANDLE, unclaimed).bytes, 0u);
}

TEST_F(LinuxSgIo, StRefusalStandsWhenTheSgNodeCannotBeUsed) {
    calls.on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? -EPERM : -ENOTTY; };
    PassThroughRequest request;
    request.cdb_length = 6;
    std::uint32_t code = 0;
    EXPECT_FALSE(call(port->pass_through(tape, request, sense), code));  // no sg node at all
    EXPECT_EQ(code, ERROR_COMMAND_NOT_PERMITTED);

    tree.add_device(FakeDevice("0:0:0:1", 1, "sg3").claimed_by("st"));
    calls.open_errno["sg3"] = EACCES;
    EXPECT_FALSE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    calls.open_errno["sg3"] = EBUSY;
    EXPECT_FALSE(call(port->pass_through(tape, request, sense), code));
    EXPECT_EQ(code, ERROR_IN_USE);
}

TEST(LinuxSgErrorText, EveryCodeHasAShortTextAndOthersNone) {
    // zvscan prints a text only when it fits its 80-character message buffer
    // with a line end added.
    const struct {
        std::uint32_t code;
        const char* must_contain;
    } cases[] = {
        {ERROR_NONE, "no error"},
        {ERROR_NOT_FOUND, "device not found"},
        {ERROR_ACCESS_DENIED, "root"},
        {ERROR_INVALID_HANDLE, "handle"},
        {ERROR_WRITE_PROTECT, "write protect"},
        {ERROR_IN_USE, "device is in use by another process"},
        {ERROR_NOT_SUPPORTED, "function not supported"},
        {ERROR_INVALID_PARAMETER, "parameter"},
        {ERROR_BUS_RESET, "bus reset detected"},
        {ERROR_COMMAND_NOT_PERMITTED, "CAP_SYS_RAWIO"},
        {ERROR_TRANSFER_TOO_LARGE, "lower /maxtl"},
        {ERROR_NO_SG_NODE, "modprobe sg"},
        {errno_code(EIO), "system error 5: Input/output error"},
        {transport_code(DID_TIME_OUT, 0), "transport failure: host status 03h (time out), driver status 00h"},
        {transport_code(DID_TRANSPORT_DISRUPTED, 0x18), "host status 0Eh (transport disrupted), driver status 18h"},
        {transport_code(0x7F, 0), "host status 7Fh (unknown)"},
    };
    for (const auto& c : cases) {
        const std::string text = linux_sg_error_text(c.code);
        EXPECT_NE(text.find(c.must_contain), std::string::npos) << std::hex << c.code << ": " << text;
        EXPECT_LT(text.size() + 1, 80u) << text;
    }
    EXPECT_EQ(linux_sg_error_text(1117), "");
    EXPECT_EQ(linux_sg_error_text(0x20000099), "");
}

}  // namespace
}  // namespace zv::port
