// The option parser (command line and options file), which fills the test
// settings.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/numbers.h"
#include "frontend/settings.h"

namespace zv::frontend {

// The process exit status: starts at 1; "/?" and a completed run set it to 0.
extern std::uint16_t exit_status;

// Why READ(6)/WRITE(6) (24-bit transfer length) or MODE SELECT(6) (24-bit
// block length) cannot carry these sizes, as a one-line message without its
// line end; null when they fit. A block size of 0 is variable block mode.
const char* transfer_field_error(std::uint32_t block_size, std::uint32_t max_transfer_length);

// Applies the options of args[1..count-1] in order. 0: go on; -1: stop.
int parse_options(int count, char** args);

}  // namespace zv::frontend
