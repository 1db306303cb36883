// Run start-up: the report files, the command layer and a validated target.
#pragma once

#include "scsi/session.h"

namespace zv::driver {

class Run;

// Opens the report files, discovers the devices, selects the target and,
// for "/lbsize ms", reads the drive's block size; 0, or -1 after the reason.
int start_run(Run& run);

}  // namespace zv::driver
