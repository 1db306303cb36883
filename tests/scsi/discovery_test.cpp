// Discovery on virtual bus descriptions: which devices enter the accessible
// device table, and through which device name they are reached.
#include <memory>
#include <tuple>

#include "emulator/virtual_bus.h"
#include "scsi/port/device_names.h"
#include "session_fixture.h"

namespace zv::test {
namespace {

// A command layer on a virtual bus, made anew for each description.
class VirtualBusTest : public ChannelsTest {
protected:
    // The driver parsed from the description; the session is given only a raw pointer to it.
    std::unique_ptr<port::PortDriver> bus;
    std::unique_ptr<scsi::Session> bus_session;

    // The bus of the description, and a session on it that has discovered it.
    scsi::Session& discover_bus(const std::string& text) {
        // The old session is destroyed first, while the driver it was built on still exists;
        // replacing bus first would leave it holding a pointer to a freed driver.
        bus_session.reset();
        std::string error;
        bus = emulator::parse_virtual_bus(text, "test.vbus", error);
        // On a parse failure the parser's message is printed with the failed check.
        EXPECT_NE(bus, nullptr) << error;
        bus_session = std::make_unique<scsi::Session>(bus.get(), channels);
        // Discovery runs here, once per description, and is expected to return 0.
        EXPECT_EQ(bus_session->initialize(scsi::Session::Breaks::ignored), 0);
        return *bus_session;
    }
    static void target(scsi::Session& session, std::uint8_t adapter, std::uint8_t tid) {
        session.set_target({adapter, 0, tid, 0});
    }
    // The table as "A:B:T:L name" lines ("-" for no handle info).
    static std::vector<std::string> table(const scsi::Session& session) {
        std::vector<std::string> lines;
        for (std::uint32_t i = 0; i < session.devices().size(); ++i) {
            const scsi::AccessibleDevice& d = session.devices()[i];
            char line[80];
            // A device without handle info prints "-". Otherwise the name is rebuilt from the
            // handle info's tape flag and number, so the line shows which device name reaches it.
            std::snprintf(
                line, sizeof line, "%u:%u:%u:%u %s", unsigned(d.adapter), unsigned(d.bus), unsigned(d.tid),
                unsigned(d.lun),
                d.handle_info != nullptr ? scsi::device_name(d.handle_info->tape, d.handle_info->number).c_str() : "-");
            lines.push_back(line);
        }
        return lines;
    }
};

using Table = std::vector<std::string>;

TEST_F(VirtualBusTest, RegistersTapesAndUnclaimedChangersWithTheirDeviceNames) {
    struct Case {
        const char* name;
        std::string description;
        Table expected;
    };
    // clang-format off
    const Case cases[] = {
        {"claimed and unclaimed drives; claimed and unclaimed changers; disks and processors skipped",
         "adapter 0\nbus 0\n"
         "device 0:0:0:0 disk\n"
         "device 0:0:1:0 processor\n"
         "device 0:0:2:0 tape\n"
         "device 0:0:3:0 tape claimed tape_device 0\n"
         "device 0:0:4:0 changer\n"
         "device 0:0:5:0 changer claimed\n"
         "device 0:0:6:0 disk claimed tape_device 1\n",
         {"0:0:2:0 \\\\.\\Scsi0:", "0:0:3:0 \\\\.\\Tape0", "0:0:4:0 \\\\.\\Scsi0:"}},
        {"gaps in the adapter numbers, up to adapter 254",
         "adapter 0\nbus 0\ndevice 0:0:2:0 tape\n"
         "adapter 2\nbus 0\ndevice 2:0:2:0 tape\n"
         "adapter 12\nbus 0\ndevice 12:0:2:0 tape\n"
         "adapter 40\nbus 0\nbus 1\ndevice 40:1:5:3 tape\n"
         "adapter 254\nbus 0\ndevice 254:0:15:7 tape\n",
         {"0:0:2:0 \\\\.\\Scsi0:", "2:0:2:0 \\\\.\\Scsi2:", "12:0:2:0 \\\\.\\Scsi12:", "40:1:5:3 \\\\.\\Scsi40:",
          "254:0:15:7 \\\\.\\Scsi254:"}},
        {"gaps in the tape numbers; tape devices matched by address, not by order",
         "adapter 0\nbus 0\n"
         "device 0:0:1:0 tape claimed tape_device 17\n"
         "device 0:0:2:0 tape claimed tape_device 3\n"
         "adapter 1\nbus 0\n"
         "device 1:0:1:0 tape claimed tape_device 0\n"
         "device 1:0:2:0 tape claimed tape_device 254\n",
         {"0:0:1:0 \\\\.\\Tape17", "0:0:2:0 \\\\.\\Tape3", "1:0:1:0 \\\\.\\Tape0", "1:0:2:0 \\\\.\\Tape254"}},
        {"adapters and tape devices in use or failing are passed over",
         "adapter 0 in_use\nbus 0\ndevice 0:0:2:0 tape\n"
         "adapter 1 inquiry_fails\nbus 0\ndevice 1:0:2:0 tape\n"
         "adapter 2\nbus 0\n"
         "device 2:0:1:0 tape claimed tape_device 0 tape_device_in_use\n"
         "device 2:0:2:0 tape claimed tape_device 1 address_fails\n"
         "device 2:0:3:0 tape claimed\n"
         "device 2:0:4:0 tape claimed tape_device 2\n"
         "device 2:0:5:0 tape\n",
         {"2:0:1:0 -", "2:0:2:0 -", "2:0:3:0 -", "2:0:4:0 \\\\.\\Tape2", "2:0:5:0 \\\\.\\Scsi2:"}},
        {"nothing to find", "adapter 3\nbus 0\ndevice 3:0:0:0 disk\n", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tape numbers need not be contiguous. Names such as Tape17 and Tape3 follow the tape
        // device matched to each address, not the order of the listing.
        const scsi::Session& session = discover_bus(c.description);
        // Claimed tapes with a tape device are reached through TapeN, and unclaimed tapes and
        // unclaimed changers through their adapter's ScsiN:. Disks, processors, claimed changers
        // and a claimed disk with a tape device are left out. An adapter that is in use or whose
        // inquiry fails adds nothing. A claimed tape whose tape device is in use, fails its
        // address or is missing is listed with "-".
        EXPECT_EQ(table(session), c.expected);
        // Discovery leaves no handle open behind it.
        EXPECT_EQ(session.open_handles(), 0);
        EXPECT_EQ(stream_text(console), "");
    }
}

TEST_F(VirtualBusTest, DrivesOfOneAdapterShareItsHandle) {
    scsi::Session& session = discover_bus(
        "adapter 0\nbus 0\nbus 1\n"
        "device 0:0:2:0 tape\n"
        "device 0:1:3:0 tape\n"
        "device 0:0:4:0 tape claimed tape_device 0\n");
    // Bus by bus, each in target order.
    ASSERT_EQ(table(session), (Table{"0:0:2:0 \\\\.\\Scsi0:", "0:0:4:0 \\\\.\\Tape0", "0:1:3:0 \\\\.\\Scsi0:"}));
    // Entries 0 and 2 are the two unclaimed drives on adapter 0, one on each bus, and they share
    // one handle info. Entry 1 is the claimed drive at id 4.
    EXPECT_EQ(session.devices()[0].handle_info, session.devices()[2].handle_info);

    // Both drives answer through the one adapter handle (opens are exclusive).
    const std::pair<std::uint8_t, std::uint8_t> targets[] = {{0, 2}, {1, 3}, {0, 2}, {0, 4}};
    for (auto [bus_number, tid] : targets) {
        session.set_target({0, bus_number, tid, 0});
        std::uint8_t inquiry[255];
        EXPECT_EQ(session.inquiry(inquiry, sizeof inquiry).srb_status, scsi::SRB_OK) << int(tid);
        // The first INQUIRY byte, 0x01, shows the answer came from a tape-type device.
        EXPECT_EQ(inquiry[0], 0x01);
    }
    // One adapter handle for both unclaimed drives, plus one tape device handle for id 4.
    EXPECT_EQ(session.open_handles(), 2);
}

TEST_F(VirtualBusTest, ClaimedDriveWithoutTapeDeviceCannotBeReached) {
    scsi::Session& session =
        discover_bus("adapter 0\nbus 0\ndevice 0:0:2:0 tape claimed tape_device 0 tape_device_in_use\n");
    // The drive is listed without handle info, so the command has no handle to go through; it
    // reports SRB_NO_DEVICE_HANDLE with the port's error code.
    target(session, 0, 2);
    session.test_unit_ready();
    EXPECT_EQ(session.last_outcome().srb_status, scsi::SRB_NO_DEVICE_HANDLE);
    EXPECT_EQ(session.last_outcome().error_code, 2u);
}

TEST_F(VirtualBusTest, TableHasNoFixedLimit) {
    // 5 adapters of 16 drives, those of the last claimed with tape devices:
    // every one is registered and reachable, the 65th and the 80th too.
    std::string text;
    // Index 64 is the first drive of adapter 4 (4 × 16), and the last entry, index 79, is its id
    // 15.
    for (int a = 0; a < 5; ++a) {
        text += "adapter " + std::to_string(a) + "\nbus 0\n";
        for (int t = 0; t < 16; ++t)
            text += "device " + std::to_string(a) + ":0:" + std::to_string(t) + ":0 tape" +
                    (a == 4 ? " claimed tape_device " + std::to_string(t) : "") + "\n";
    }
    scsi::Session& session = discover_bus(text);
    ASSERT_EQ(session.devices().size(), 80u);
    EXPECT_EQ(table(session)[64], "4:0:0:0 \\\\.\\Tape0");
    EXPECT_EQ(table(session).back(), "4:0:15:0 \\\\.\\Tape15");
    // Both ends of the claimed adapter are reached through their own tape devices.
    for (std::uint8_t tid : {0, 15}) {
        target(session, 4, tid);
        std::uint8_t inquiry[255];
        EXPECT_EQ(session.inquiry(inquiry, sizeof inquiry).srb_status, scsi::SRB_OK) << int(tid);
        EXPECT_EQ(inquiry[0], 0x01);
    }
    EXPECT_EQ(stream_text(console), "");
}

TEST(DeviceNames, AdapterAndTapeNames) {
    const std::tuple<bool, std::uint8_t, const char*> cases[] = {
        {false, 0, "\\\\.\\Scsi0:"},
        {false, 254, "\\\\.\\Scsi254:"},
        {true, 0, "\\\\.\\Tape0"},
        {true, 12, "\\\\.\\Tape12"},
    };
    // Adapter names end in a colon and tape names do not. In the C++ literals each doubled
    // backslash is one backslash of the name.
    for (const auto& [tape, number, name] : cases) EXPECT_EQ(scsi::device_name(tape, number), name);
}

}  // namespace
}  // namespace zv::test
