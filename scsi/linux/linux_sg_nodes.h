// Naming a drive by its Linux device node: /dev/nstN, /dev/stN, /dev/sgN or
// any symbolic link to one of them (/dev/tape/by-id/..., /dev/tape/by-path/...),
// resolved through sysfs to the SCSI address the rest of the program uses.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

#include "scsi/port/port.h"

namespace zv::port {

// A SCSI device's name in sysfs, "H:C:T:L" exactly.
struct Hctl {
    unsigned host = 0, channel = 0, target = 0, lun = 0;
};
bool parse_hctl(const std::string& text, Hctl& hctl);
// The same, every part within a byte (what the programs can address).
bool parse_scsi_address(const std::string& text, ScsiAddress& address);

// What the resolver needs to know of a node: its kind and device number.
// The real one is stat(2); it returns 0 or the errno.
enum class NodeKind : std::uint8_t { character_device, block_device, other };
using NodeStat = int (*)(const std::string& path, NodeKind& kind, dev_t& device);

// Resolves path; false with a one-line message (no line end) that names the
// path and what it is when it is no tape drive's node. The path is quoted
// with its control characters escaped ("\n", "\x1B"), so the message stays
// one line.
bool resolve_tape_node(const std::string& sysfs_root, const std::string& path, ScsiAddress& address, std::string& error,
                       NodeStat node_stat = nullptr);

}  // namespace zv::port
