#include "scsi/linux_sg_nodes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zv::port {

namespace {

namespace fs = std::filesystem;

constexpr unsigned TYPE_SEQUENTIAL_ACCESS = 0x01;

bool stat_node(const std::string& path, bool& character_device, dev_t& device) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    character_device = S_ISCHR(status.st_mode);
    device = status.st_rdev;
    return true;
}

// "H:C:T:L" with every part within a byte.
bool parse_address(const std::string& text, ScsiAddress& address) {
    unsigned parts[4] = {};
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u:%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
    for (unsigned part : parts)
        if (part > 255) return false;
    address = ScsiAddress{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                          static_cast<std::uint8_t>(parts[2]), static_cast<std::uint8_t>(parts[3])};
    return true;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

bool resolve_tape_node(const std::string& sysfs_root, const std::string& path, ScsiAddress& address, std::string& error,
                       NodeStat node_stat) {
    if (node_stat == nullptr) node_stat = stat_node;
    std::error_code ec;
    // By-id and by-path names are links; the node they lead to is the one
    // whose device number sysfs knows.
    const fs::path node = fs::canonical(path, ec);
    bool character_device = false;
    dev_t device = 0;
    if (ec || !node_stat(node.string(), character_device, device)) {
        error = "ERROR: device node " + quoted(path) + " does not exist";
        return false;
    }
    if (!character_device) {
        error = "ERROR: " + quoted(path) + " is not a device node (not a character device)";
        return false;
    }
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const fs::path scsi_device = fs::path(sysfs_root) / "dev/char" / numbers / "device";
    const fs::path target = fs::read_symlink(scsi_device, ec);
    if (ec || !parse_address(target.filename().string(), address)) {
        error = "ERROR: " + quoted(path) + " is not a SCSI device (character device " + numbers + ")";
        return false;
    }
    unsigned type = 0xFF;
    std::ifstream type_file(scsi_device / "type");
    if (!(type_file >> type) || type != TYPE_SEQUENTIAL_ACCESS) {
        char text[96];
        std::snprintf(text, sizeof text, " is not a tape drive (SCSI device %s, type %02Xh)",
                      target.filename().string().c_str(), type & 0xFFu);
        error = "ERROR: " + quoted(path) + text;
        return false;
    }
    return true;
}

}  // namespace zv::port
