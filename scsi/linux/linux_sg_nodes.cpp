/*
 * Turns a device node path, links included, into the SCSI address sysfs gives it, and checks that
 * the device is a tape drive. resolve_tape_node canonicalizes the path and stats the node through
 * the given NodeStat, or through stat_node when none is given. It then finds the sysfs dev/char
 * major:minor entry, parses the H:C:T:L name its device link ends in, and reads the type file
 * beside it. Each failure stops the walk with one message built around quoted.
 */
#include "scsi/linux/linux_sg_nodes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zv::port {

namespace {

namespace fs = std::filesystem;

constexpr unsigned TYPE_SEQUENTIAL_ACCESS = 0x01;

// Returns 0 with both outputs set, or stat's errno with them left untouched; st_rdev is the number
// of the device the node stands for.
int stat_node(const std::string& path, NodeKind& kind, dev_t& device) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno;
    kind = S_ISCHR(status.st_mode)   ? NodeKind::character_device
           : S_ISBLK(status.st_mode) ? NodeKind::block_device
                                     : NodeKind::other;
    device = status.st_rdev;
    return 0;
}

// A path as the user typed it, in double quotes; a control character
// (a line feed in a file name) is escaped so the message stays one line.
std::string quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 20h up, except DEL, pass through unchanged, so UTF-8 sequences stay intact.
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
            continue;
        }
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default: {
            char hex[8];
            // Any other control byte becomes four characters, byte 1Bh giving \x1B; the buffer
            // holds those four and the terminator.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
            text += hex;
        }
        }
    }
    return text + "\"";
}

}  // namespace

// "H:C:T:L" exactly, as sysfs names SCSI devices.
bool parse_hctl(const std::string& text, Hctl& hctl) {
    unsigned values[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // Each field needs at least one digit, so "1::2:3" fails; leading zeros pass, so
        // "01:0:0:0" reads as 1:0:0:0.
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
    // Trailing text such as "0:0:3:0:1" fails; hctl is written only on success.
    if (pos != text.size()) return false;
    hctl = {values[0], values[1], values[2], values[3]};
    return true;
}

bool parse_scsi_address(const std::string& text, ScsiAddress& address) {
    Hctl hctl;
    // "256:0:0:0" parses as an Hctl but is refused here, since every part must fit a byte.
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
    NodeKind kind = NodeKind::other;
    dev_t device = 0;
    // A canonical failure passes on its own error code; otherwise node_stat sees the resolved
    // node, not the link.
    const int error_number = ec ? ec.value() : node_stat(node.string(), kind, device);
    if (error_number == ENOENT) {
        error = "ERROR: device node " + quoted(path) + " does not exist";
        return false;
    }
    // A folder on the way that may not be searched, a loop of links: what
    // the system said.
    if (error_number != 0) {
        error = "ERROR: device node " + quoted(path) + " cannot be looked up: " + std::strerror(error_number);
        return false;
    }
    // Tested before the general case so that a block node gets the hint toward st or sg nodes.
    if (kind == NodeKind::block_device) {
        error = "ERROR: " + quoted(path) + " is a block device: name the tape's st or sg node";
        return false;
    }
    if (kind != NodeKind::character_device) {
        error = "ERROR: " + quoted(path) + " is not a device node (not a character device)";
        return false;
    }
    // Major 21, minor 3 gives "21:3", so the lookup goes to <sysfs_root>/dev/char/21:3/device.
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const fs::path scsi_device = fs::path(sysfs_root) / "dev/char" / numbers / "device";
    const fs::path target = fs::read_symlink(scsi_device, ec);
    // address is written only when the link's last component parses; a missing link also ends
    // here.
    if (ec || !parse_scsi_address(target.filename().string(), address)) {
        error = "ERROR: " + quoted(path) + " is not a SCSI device (character device " + numbers + ")";
        return false;
    }
    unsigned type = 0xFF;
    std::ifstream type_file(scsi_device / "type");
    // A type file that cannot be read as a number fails the same way as any non-tape type; the
    // printed value is masked to one byte.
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
