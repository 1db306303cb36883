#pragma once

#include <cstdint>

#include "frontend/output.h"
#include "frontend/settings.h"

namespace zv::frontend {

// Title block, test date/time and the drive's identity from its standard
// INQUIRY data (at least 36 bytes; null or zeros print blanks).
void print_report_header(OutputChannels& channels, const std::uint8_t* inquiry_data);
// Where the report and the CDB list go.
void print_settings_summary(OutputChannels& channels, const TestSettings& settings);

}  // namespace zv::frontend
