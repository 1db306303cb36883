#pragma once

#include "scsi/layer.h"

namespace zv::scsi {

// Sets the target of every following command, makes sure it can be reached
// (two TEST UNIT READYs) and that it is a sequential-access device (INQUIRY).
// 0, or -1 after the reason was printed.
int select_target(const TargetAddress& target);

}  // namespace zv::scsi
