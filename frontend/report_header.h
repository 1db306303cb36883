#pragma once

#include <cstdint>

#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::frontend {

// Title block, test date/time and the drive's identity from its standard
// INQUIRY data, of which moved bytes arrived (null, zeros or fewer than 36
// bytes print blanks where a field is missing).
void print_report_header(OutputChannels& channels, const std::uint8_t* inquiry_data, std::uint32_t moved = 256);
// Where the report and the CDB list go.
void print_settings_summary(OutputChannels& channels, const TestSettings& settings);

}  // namespace zv::frontend
