// Device discovery: which devices are reachable, and through which name.
#pragma once

#include <cstdint>
#include <string>

#include "scsi/layer.h"

namespace zv::scsi {

int initialize_scsi_layer(BreakHandler handler);
int allocate_data_structures();
int scan_devices();
// After a command to current_target found no handle: the node that could not
// be opened for it, for a reason other than "no such device", and the open's
// code. False when nothing was in the way but the device's absence.
bool why_target_is_unreachable(std::string& node, std::uint32_t& error_code);

}  // namespace zv::scsi
