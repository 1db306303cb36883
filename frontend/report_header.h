#pragma once

#include <cstdint>

#include "frontend/output/output.h"
#include "scsi/identity.h"
#include "tape/settings.h"

namespace zv::frontend {

// Title block, test date/time and the drive's identity (a field that did not
// arrive prints blanks).
void print_report_header(OutputChannels& channels, const scsi::DriveIdentity& identity);
// Where the report and the CDB list go.
void print_settings_summary(OutputChannels& channels, const TestSettings& settings);

}  // namespace zv::frontend
