#pragma once

#include <cstdint>

namespace zv::frontend {

// Title block, test date/time and the drive's identity from its standard
// INQUIRY data (at least 36 bytes; null or zeros print blanks).
void print_report_header(const std::uint8_t* inquiry_data);
// Where the report and the CDB list go.
void print_settings_summary();

}  // namespace zv::frontend
