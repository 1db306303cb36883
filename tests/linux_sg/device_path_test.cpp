// "/dev <path>": a device node, or a link to one, resolved through sysfs to
// the drive's SCSI address; anything else named in one line.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "scsi/linux_sg_nodes.h"
#include "captured_run.h"

namespace zv::port {
namespace {

namespace fs = std::filesystem;

// The device numbers of the fake nodes, by their canonical path.
std::map<std::string, dev_t>& character_devices() {
    // Keyed by canonical path. It is static so that fake_stat, a plain function, can read it, and
    // it is cleared in SetUp for each test.
    static std::map<std::string, dev_t> devices;
    return devices;
}

// Passed to resolve_tape_node as its stat callback. It returns false for a missing path and true
// otherwise, marking a character device only for registered paths and giving device 0 to others.
// The lookup is by exact string, so a link such as the by-id one finds its node's numbers only
// when its resolved path is asked for.
bool fake_stat(const std::string& path, bool& character_device, dev_t& device) {
    if (!fs::exists(path)) return false;
    const auto found = character_devices().find(path);
    character_device = found != character_devices().end();
    device = character_device ? found->second : 0;
    return true;
}

class DevicePath : public ::testing::Test {
protected:
    // Each test builds its own sys and dev trees under a scratch directory, and TearDown removes
    // them all.
    fs::path root = zv::test::scratch_directory("device_path");
    fs::path sys = root / "sys";
    fs::path dev = root / "dev";

    void SetUp() override {
        character_devices().clear();
        fs::create_directories(dev / "tape/by-id");
        // st's node of a tape behind a SAS expander, its sg node, and a disk.
        node("nst0", 9, 128, "0:0:65:0", 1);
        node("sg1", 21, 1, "0:0:65:0", 1);
        node("sg2", 21, 2, "2:0:3:9", 0);
        fs::create_symlink(dev / "nst0", dev / "tape/by-id/scsi-HU1234-nst");
        // A character device that is no SCSI device (/dev/null's numbers).
        std::ofstream(dev / "null").put('\0');
        // null is registered with the numbers 1:3 but gets no sys/dev/char entry.
        character_devices()[fs::canonical(dev / "null").string()] = makedev(1, 3);
        // plain is an ordinary file and is never registered, so it counts as no character device.
        std::ofstream(dev / "plain") << "not a node";
    }
    void TearDown() override { fs::remove_all(root); }

    void node(const std::string& name, unsigned major_number, unsigned minor_number, const std::string& hctl,
              int type) {
        // Builds the chain from numbers to address: a registered node, then
        // sys/dev/char/<major>:<minor>/device linking to sys/devices/<hctl>, then a type file
        // holding the peripheral type.
        std::ofstream(dev / name).put('\0');
        character_devices()[fs::canonical(dev / name).string()] = makedev(major_number, minor_number);
        const fs::path device_dir = sys / "devices" / hctl;
        fs::create_directories(device_dir);
        std::ofstream(device_dir / "type") << type << "\n";
        const fs::path char_dir =
            sys / "dev/char" / (std::to_string(major_number) + ":" + std::to_string(minor_number));
        fs::create_directories(char_dir);
        fs::create_symlink(device_dir, char_dir / "device");
    }
};

// An st node, an sg node and a by-id link to the st node all give adapter 0, bus 0, target 65, lun
// 0.
TEST_F(DevicePath, NodesAndLinksResolveToTheDrivesAddress) {
    struct Case {
        const char* path;  // under the fake /dev
        ScsiAddress address;
    } cases[] = {
        {"nst0", {0, 0, 65, 0}},
        {"sg1", {0, 0, 65, 0}},
        {"tape/by-id/scsi-HU1234-nst", {0, 0, 65, 0}},
    };
    for (const Case& c : cases) {
        ScsiAddress address;
        std::string error;
        ASSERT_TRUE(resolve_tape_node(sys.string(), (dev / c.path).string(), address, error, fake_stat))
            << c.path << ": " << error;
        EXPECT_EQ(address.adapter, c.address.adapter) << c.path;
        EXPECT_EQ(address.bus, c.address.bus) << c.path;
        EXPECT_EQ(address.target, c.address.target) << c.path;
        EXPECT_EQ(address.lun, c.address.lun) << c.path;
    }
}

// Each failure is one line, ERROR: plus the text. The cases are a missing node, a file that is no
// character device, a character device with no sysfs entry (shown as major:minor), and a SCSI
// device whose type is not a tape (shown with its address and the type as two hex digits and h).
TEST_F(DevicePath, AnythingElseIsOneLineNamingThePath) {
    struct Case {
        const char* path;
        const char* what;  // the message after the quoted path
    } cases[] = {
        {"nst7", "device node \"%s\" does not exist"},
        {"plain", "\"%s\" is not a device node (not a character device)"},
        {"null", "\"%s\" is not a SCSI device (character device 1:3)"},
        {"sg2", "\"%s\" is not a tape drive (SCSI device 2:0:3:9, type 00h)"},
    };
    for (const Case& c : cases) {
        const std::string path = (dev / c.path).string();
        ScsiAddress address;
        std::string error;
        EXPECT_FALSE(resolve_tape_node(sys.string(), path, address, error, fake_stat)) << c.path;
        char expected[512];
        // Puts the full path where the message template has %s.
        std::snprintf(expected, sizeof expected, c.what, path.c_str());
        EXPECT_EQ(error, std::string("ERROR: ") + expected);
    }
}

}  // namespace
}  // namespace zv::port
