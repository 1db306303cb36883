// The Linux port driver reading a sysfs tree made of the input: SCSI device
// folders with any names, their attributes (inquiry, type, scsi_level,
// vendor, model, rev, vpd_pg80) with any bytes, the host's this_id, the links
// that name a device's driver and sg node, a tape's device and a character
// device's device. Whatever sysfs holds, the port lists only devices it can
// address, hands back no more of an attribute than it holds, and a /dev path
// resolves to the address its link names or gets a one-line message.
//
// Input: records of a tag byte, a length byte and that many bytes:
//   0 a new device folder (the name)     7 its vpd_pg80
//   1 its inquiry                        8 host 0's this_id
//   2-6 its type, scsi_level, vendor,    9 its driver link
//       model, rev                      10 its scsi_generic/NAME folder
//  11 its generic link (to NAME)        12 tape 0's device link (to NAME)
//  13 the device link of the character device /dev/node (to NAME)
// Link targets are made from a name alone, so that nothing outside the tree
// is ever read; devices and tape nodes are never opened (the device calls
// are fakes).
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "scsi/linux/linux_sg_nodes.h"
#include "scsi/linux/linux_sg_sys.h"

namespace {

namespace fs = std::filesystem;
using zv::port::Handle;

constexpr std::size_t MAX_DEVICES = 8;
constexpr unsigned NODE_MAJOR = 9;

// The kernel stands in: no node is ever opened for real.
class NoDevices final : public zv::port::DeviceCalls {
public:
    int open(const char* path, int) override { return fs::exists(path) ? 100 : -ENOENT; }
    int access(const char* path, int) override { return fs::exists(path) ? 0 : -ENOENT; }
    int close(int) override { return 0; }
    int ioctl(int, unsigned long, void*) override { return -ENOTTY; }
};

// A name sysfs could hold: one path component.
std::string component(const std::uint8_t* bytes, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(bytes), size);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}

void write_file(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void link(const std::string& target, const fs::path& at) {
    std::error_code ec;
    fs::remove(at, ec);
    fs::create_directories(at.parent_path(), ec);
    fs::create_symlink(target, at, ec);
}

int node_stat(const std::string& path, zv::port::NodeKind& kind, dev_t& device) {
    if (!fs::exists(path)) return ENOENT;
    kind = fs::path(path).filename() == "node" ? zv::port::NodeKind::character_device : zv::port::NodeKind::other;
    device = makedev(NODE_MAJOR, 0);
    return 0;
}

struct Tree {
    fs::path root, sys, dev, devices;
    std::vector<fs::path> folders;  // the device folders made
    std::vector<std::size_t> serial_sizes;
    std::string tape_link;  // the name tape 0's device link leads to
    std::string node_link;  // the name the character device's link leads to
};

void build(Tree& tree, const std::uint8_t* data, std::size_t size) {
    static const char* const ATTRIBUTES[] = {"inquiry", "type", "scsi_level", "vendor", "model", "rev", "vpd_pg80"};
    std::error_code ec;
    fs::path folder;
    for (std::size_t at = 0; at + 2 <= size;) {
        const unsigned tag = data[at] % 14;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::uint8_t* bytes = data + at + 2;
        at += 2 + length;
        const std::string name = component(bytes, length);
        if (tag == 0) {
            if (name.empty() || tree.folders.size() >= MAX_DEVICES) continue;
            folder = tree.devices / name;
            if (!fs::create_directory(folder, ec) || ec) continue;
            tree.folders.push_back(folder);
            continue;
        }
        if (tag == 8) {
            write_file(tree.sys / "class/scsi_host/host0/this_id", bytes, length);
            continue;
        }
        if (tag == 12 || tag == 13) {
            if (name.empty()) continue;
            if (tag == 12) {
                link("../../../" + name, tree.sys / "class/scsi_tape/nst0/device");
                tree.tape_link = name;
            } else {
                link("../../../bus/scsi/devices/" + name,
                     tree.sys / ("dev/char/" + std::to_string(NODE_MAJOR) + ":0") / "device");
                tree.node_link = name;
            }
            continue;
        }
        if (folder.empty()) continue;
        if (tag <= 7) {
            write_file(folder / ATTRIBUTES[tag - 1], bytes, length);
            if (tag == 7) tree.serial_sizes.push_back(length);
        } else if (tag == 9) {
            link("../../../bus/scsi/drivers/st", folder / "driver");
        } else if (!name.empty()) {
            if (tag == 10) fs::create_directories(folder / "scsi_generic" / name, ec);
            if (tag == 11) link("../../../" + name, folder / "generic");
            std::ofstream(tree.dev / name).put('\0');
        }
    }
}

// The tree is made and removed for every input: in memory (/dev/shm) where
// there is one, which is many times faster than a disk.
fs::path tree_root;

void remove_tree_root() {
    std::error_code ec;
    fs::remove_all(tree_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zv::fuzz::enter_scratch_directory(argc, argv);
    char pattern[] = "/dev/shm/zvfuzz-sysfs.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
        tree_root = pattern;
        std::atexit(remove_tree_root);
    } else {
        tree_root = fs::current_path();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Tree tree;
    tree.root = tree_root / "tree";
    tree.sys = tree.root / "sys";
    tree.dev = tree.root / "dev";
    tree.devices = tree.sys / "bus/scsi/devices";
    std::error_code ec;
    fs::remove_all(tree.root, ec);
    fs::create_directories(tree.devices);
    fs::create_directories(tree.sys / "class/scsi_host/host0");
    fs::create_directories(tree.dev);
    std::ofstream(tree.dev / "nst0").put('\0');
    std::ofstream(tree.dev / "node").put('\0');
    build(tree, data, size);

    NoDevices calls;
    const std::unique_ptr<zv::port::PortDriver> port =
        zv::port::make_linux_sg_port(tree.sys.string(), tree.dev.string(), calls);

    Handle adapter = zv::port::INVALID_HANDLE;
    if (port->open_adapter(0, adapter).ok()) {
        zv::port::AdapterInquiry inquiry;
        if (port->get_inquiry_data(adapter, inquiry).ok()) {
            std::size_t listed = 0;
            for (const zv::port::BusInquiry& bus : inquiry.buses) listed += bus.devices.size();
            // One bus at least, one per channel up to 255 at most, and no
            // device that has no folder.
            if (inquiry.buses.empty() || inquiry.buses.size() > 256 || listed > tree.folders.size()) __builtin_trap();
            for (std::size_t b = 0; b < inquiry.buses.size(); ++b) {
                for (const zv::port::InquiryRecord& record : inquiry.buses[b].devices) {
                    if (record.path_id != b) __builtin_trap();
                    const zv::port::ScsiAddress address{0, record.path_id, record.target_id, record.lun};
                    const zv::port::StoredSerialPage page = port->stored_serial_page(adapter, address);
                    bool known_size = page.bytes.empty();
                    for (const std::size_t written : tree.serial_sizes) known_size |= page.bytes.size() == written;
                    if (!known_size) __builtin_trap();
                    port->transfer_limit(adapter, address);
                }
            }
        }
        port->close(adapter);
    }

    Handle tape = zv::port::INVALID_HANDLE;
    if (port->open_tape(0, tape).ok()) {
        zv::port::ScsiAddress address;
        zv::port::ScsiAddress expected;
        // Only the address the link names, when it names one.
        const bool named = zv::port::parse_scsi_address(tree.tape_link, expected);
        if (port->get_address(tape, address).ok() != named) __builtin_trap();
        if (named && (address.adapter != expected.adapter || address.bus != expected.bus ||
                      address.target != expected.target || address.lun != expected.lun))
            __builtin_trap();
        port->transfer_limit(tape, address);
        port->close(tape);
    }

    zv::port::ScsiAddress address;
    std::string error;
    if (zv::port::resolve_tape_node(tree.sys.string(), (tree.dev / "node").string(), address, error, node_stat)) {
        zv::port::ScsiAddress expected;
        if (!zv::port::parse_scsi_address(tree.node_link, expected) || address.adapter != expected.adapter ||
            address.bus != expected.bus || address.target != expected.target || address.lun != expected.lun)
            __builtin_trap();
    } else if (error.rfind("ERROR: ", 0) != 0 || error.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
