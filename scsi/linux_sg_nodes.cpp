/*
 * Resolves a device node path, links included, to the SCSI address sysfs records for it, and
 * accepts it only when that device is a tape drive. resolve_tape_node canonicalizes the path and
 * stats the node, through stat_node unless another NodeStat is passed. It then maps the node's
 * major:minor number to the sysfs dev/char entry, parses the H:C:T:L name its device link points
 * at, and checks the type file beside it.
 */
#include "scsi/linux_sg_nodes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zv::port {

namespace {

namespace fs = std::filesystem;

constexpr unsigned TYPE_SEQUENTIAL_ACCESS = 0x01;

// False when stat fails, leaving both outputs unchanged; only a character node sets the flag, so a
// block device reads as false here.
bool stat_node(const std::string& path, bool& character_device, dev_t& device) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    character_device = S_ISCHR(status.st_mode);
    device = status.st_rdev;
    return true;
}

// The path is put between quotes exactly as given, with none of its characters escaped.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// "H:C:T:L" exactly, as sysfs names SCSI devices.
bool parse_hctl(const std::string& text, Hctl& hctl) {
    unsigned values[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        unsigned long value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
            if (value > UINT_MAX) return false;
            ++pos;
        }
        values[i] = static_cast<unsigned>(value);
        if (i < 3) {
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
        }
    }
    // Rejects trailing text such as "0:0:3:0x"; for "0:0:3:0" the values become 0, 0, 3, 0.
    if (pos != text.size()) return false;
    hctl = {values[0], values[1], values[2], values[3]};
    return true;
}

bool parse_scsi_address(const std::string& text, ScsiAddress& address) {
    Hctl hctl;
    if (!parse_hctl(text, hctl) || hctl.host > 255 || hctl.channel > 255 || hctl.target > 255 || hctl.lun > 255)
        return false;
    address = ScsiAddress{static_cast<std::uint8_t>(hctl.host), static_cast<std::uint8_t>(hctl.channel),
                          static_cast<std::uint8_t>(hctl.target), static_cast<std::uint8_t>(hctl.lun)};
    return true;
}

bool resolve_tape_node(const std::string& sysfs_root, const std::string& path, ScsiAddress& address, std::string& error,
                       NodeStat node_stat) {
    if (node_stat == nullptr) node_stat = stat_node;
    std::error_code ec;
    // By-id and by-path names are links; the node they lead to is the one
    // whose device number sysfs knows.
    const fs::path node = fs::canonical(path, ec);
    bool character_device = false;
    dev_t device = 0;
    // Every failure of canonical or of node_stat, whatever its cause, yields the same "does not
    // exist" message.
    if (ec || !node_stat(node.string(), character_device, device)) {
        error = "ERROR: device node " + quoted(path) + " does not exist";
        return false;
    }
    if (!character_device) {
        error = "ERROR: " + quoted(path) + " is not a device node (not a character device)";
        return false;
    }
    // Major 21, minor 3 gives "21:3", the name of the entry under dev/char.
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const fs::path scsi_device = fs::path(sysfs_root) / "dev/char" / numbers / "device";
    const fs::path target = fs::read_symlink(scsi_device, ec);
    if (ec || !parse_scsi_address(target.filename().string(), address)) {
        error = "ERROR: " + quoted(path) + " is not a SCSI device (character device " + numbers + ")";
        return false;
    }
    unsigned type = 0xFF;
    std::ifstream type_file(scsi_device / "type");
    // An unreadable type file and any type other than sequential access both fail with the same
    // message.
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
