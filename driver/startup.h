// Run start-up: the report files, the command layer and a validated target.
#pragma once

#include "scsi/layer.h"

namespace zv::driver {

// Opens the output file and the CDB list, discovers the devices, selects and
// validates the target and, with "/lbsize ms", reads the drive's block size.
// 0, or -1 after the reason was printed.
int start_run(scsi::BreakHandler handler);

}  // namespace zv::driver
