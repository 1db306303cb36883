// "/dev <path>": a device node, or a link to one, resolved through sysfs to
// the drive's SCSI address; anything else named in one line.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "captured_run.h"
#include "scsi/linux/linux_sg_nodes.h"

namespace zv::port {
namespace {

namespace fs = std::filesystem;

// The fake nodes by their canonical path: kind and device number, or the
// errno that stat says.
struct FakeNode {
    NodeKind kind = NodeKind::other;
    dev_t device = 0;
    int error = 0;
};
std::map<std::string, FakeNode>& fake_nodes() {
    static std::map<std::string, FakeNode> nodes;
    return nodes;
}

int fake_stat(const std::string& path, NodeKind& kind, dev_t& device) {
    if (!fs::exists(path)) return ENOENT;
    const auto found = fake_nodes().find(path);
    if (found == fake_nodes().end()) {
        kind = NodeKind::other;
        return 0;
    }
    kind = found->second.kind;
    device = found->second.device;
    return found->second.error;
}

class DevicePath : public ::testing::Test {
protected:
    fs::path root = zv::test::scratch_directory("device_path");
    fs::path sys = root / "sys";
    fs::path dev = root / "dev";

    void SetUp() override {
        fake_nodes().clear();
        fs::create_directories(dev / "tape/by-id");
        // st's node of a tape behind a SAS expander, its sg node, and a disk.
        node("nst0", 9, 128, "0:0:65:0", 1);
        node("sg1", 21, 1, "0:0:65:0", 1);
        node("sg2", 21, 2, "2:0:3:9", 0);
        fs::create_symlink(dev / "nst0", dev / "tape/by-id/scsi-HU1234-nst");
        // A character device that is no SCSI device (/dev/null's numbers).
        std::ofstream(dev / "null").put('\0');
        fake_nodes()[fs::canonical(dev / "null").string()] = {NodeKind::character_device, makedev(1, 3), 0};
        std::ofstream(dev / "plain") << "not a node";
        // A disk's block device, and a node that stat may not look at.
        std::ofstream(dev / "sda").put('\0');
        fake_nodes()[fs::canonical(dev / "sda").string()] = {NodeKind::block_device, makedev(8, 0), 0};
        std::ofstream(dev / "hidden").put('\0');
        fake_nodes()[fs::canonical(dev / "hidden").string()] = {NodeKind::other, 0, EACCES};
        // Two links that lead to each other.
        fs::create_symlink(dev / "loop-b", dev / "loop-a");
        fs::create_symlink(dev / "loop-a", dev / "loop-b");
        // A name with a line feed and an escape character in it.
        std::ofstream(dev / "two\nlines\x1b").put('\0');
    }
    void TearDown() override { fs::remove_all(root); }

    void node(const std::string& name, unsigned major_number, unsigned minor_number, const std::string& hctl,
              int type) {
        std::ofstream(dev / name).put('\0');
        fake_nodes()[fs::canonical(dev / name).string()] = {NodeKind::character_device,
                                                            makedev(major_number, minor_number), 0};
        const fs::path device_dir = sys / "devices" / hctl;
        fs::create_directories(device_dir);
        std::ofstream(device_dir / "type") << type << "\n";
        const fs::path char_dir =
            sys / "dev/char" / (std::to_string(major_number) + ":" + std::to_string(minor_number));
        fs::create_directories(char_dir);
        fs::create_symlink(device_dir, char_dir / "device");
    }
};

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

TEST_F(DevicePath, AnythingElseIsOneLineNamingThePath) {
    struct Case {
        const char* path;
        const char* what;  // the message after the quoted path
    } cases[] = {
        {"nst7", "device node \"%s\" does not exist"},
        {"plain", "\"%s\" is not a device node (not a character device)"},
        {"sda", "\"%s\" is a block device: name the tape's st or sg node"},
        {"hidden", "device node \"%s\" cannot be looked up: Permission denied"},
        {"loop-a", "device node \"%s\" cannot be looked up: Too many levels of symbolic links"},
        {"null", "\"%s\" is not a SCSI device (character device 1:3)"},
        {"sg2", "\"%s\" is not a tape drive (SCSI device 2:0:3:9, type 00h)"},
    };
    for (const Case& c : cases) {
        const std::string path = (dev / c.path).string();
        ScsiAddress address;
        std::string error;
        EXPECT_FALSE(resolve_tape_node(sys.string(), path, address, error, fake_stat)) << c.path;
        char expected[512];
        std::snprintf(expected, sizeof expected, c.what, path.c_str());
        EXPECT_EQ(error, std::string("ERROR: ") + expected);
    }
}

// The message is one line whatever the name holds.
TEST_F(DevicePath, ControlCharactersInThePathAreEscaped) {
    const std::string path = (dev / "two\nlines\x1b").string();
    ScsiAddress address;
    std::string error;
    EXPECT_FALSE(resolve_tape_node(sys.string(), path, address, error, fake_stat));
    EXPECT_EQ(error,
              "ERROR: \"" + (dev / "two").string() + "\\nlines\\x1B\" is not a device node (not a character device)");
}

}  // namespace
}  // namespace zv::port
