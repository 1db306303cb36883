// The target of a run: selected in the command layer and checked to be a
// reachable sequential-access device.
#include <string>

#include "frontend/output/output.h"
#include "scsi/session.h"

namespace zv::scsi {

namespace {
constexpr std::uint8_t TYPE_SEQUENTIAL_ACCESS = 0x01;
constexpr std::uint8_t TYPE_UNKNOWN = 0x1F;
constexpr std::uint8_t QUALIFIER_LUN_NOT_SUPPORTED = 3;

bool same_address(const port::ScsiAddress& a, const port::ScsiAddress& b) {
    return a.adapter == b.adapter && a.bus == b.bus && a.target == b.target && a.lun == b.lun;
}

// A command that failed because the target's node could not be opened, or
// because this process may not send it: the drive is out of reach, as when
// no handle opens, and an INQUIRY cannot say what it is. The node and the
// reason, where they are known.
bool unreachable_node(const port::PortDriver* port, const port::ScsiAddress& target, std::uint32_t error_code,
                      std::string& node) {
    if (port == nullptr) return false;
    for (const port::NodeFailure& failure : port->node_failures()) {
        if (failure.has_address && same_address(failure.address, target) &&
            port::error_code(failure.error) == error_code) {
            node = failure.node;
            return true;
        }
    }
    return port::error_for_code(error_code).kind == port::ErrorKind::access_denied;
}

}  // namespace

int Session::select_target(const port::ScsiAddress& target) {
    const frontend::OutputChannels& channels = *channels_;
    if (set_target(target) != 0) return -1;

    // A unit attention or a drive that is not ready yet is no reason to stop:
    // only whether the target can be reached at all counts here.
    test_unit_ready();
    test_unit_ready();
    if (interrupted()) return -1;
    const unsigned id = target.target;
    const unsigned lun = target.lun;
    // A drive that is there but could not be opened: which node, why, and
    // what to do about it.
    std::string node;
    std::uint32_t error_code = 0;
    bool known = false;
    bool unreachable = outcome.srb_status == SRB_NO_DEVICE_HANDLE;
    if (unreachable) {
        known = why_target_is_unreachable(node, error_code);
    } else if (outcome.srb_status == SRB_CALL_FAILED && unreachable_node(port_, target, outcome.error_code, node)) {
        unreachable = true;
        error_code = outcome.error_code;
        if (node.empty()) node = device_node();
        known = !node.empty();
    }
    if (unreachable) {
        record_failed_command();
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "ERROR: unable to access tape drive at SCSI id %X LUN %u\n", id, lun);
        if (known)
            frontend::print_to_streams(channels.console, channels.output_file, "  %s: %s\n", node.c_str(),
                                       error_code_text(error_code, port_).c_str());
        return -1;
    }

    // A failed INQUIRY leaves the cleared structure: device type 00h.
    inquiry(inquiry_data, 255);
    if (interrupted()) return -1;
    const std::uint8_t device_type = inquiry_data[0] & 0x1F;
    const std::uint8_t qualifier = inquiry_data[0] >> 5;
    if (device_type == TYPE_SEQUENTIAL_ACCESS) return 0;
    if (command_failed()) record_failed_command();
    if (device_type == TYPE_UNKNOWN && qualifier == QUALIFIER_LUN_NOT_SUPPORTED) {
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "ERROR: LUN %u is not supported by the device at SCSI id %X\n", lun, id);
        return -1;
    }
    frontend::print_to_streams(channels.console, channels.output_file,
                               "ERROR: device at SCSI id %X LUN %u is not a sequential access device (type %02X)\n", id,
                               lun, static_cast<unsigned>(device_type));
    return -1;
}

}  // namespace zv::scsi
