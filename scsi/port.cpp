/*
 * Holds the process-wide active port, null until set_active_port is called, and the node failure
 * list, created on first use.
 */
#include "scsi/port.h"

namespace zv::port {

namespace {
PortDriver* current_port = nullptr;
}

PortDriver* active_port() { return current_port; }

void set_active_port(PortDriver* port) { current_port = port; }

std::vector<NodeFailure>& node_failures() {
    static std::vector<NodeFailure> failures;
    return failures;
}

}  // namespace zv::port
