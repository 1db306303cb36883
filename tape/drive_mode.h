// Block mode: MODE SELECT before the test, MODE SENSE for "/lbsize ms".
#pragma once

#include <cstdint>

namespace zv::tape {

// blocks_per_command: the transfer length field of each READ(6)/WRITE(6),
// which the report names beside the bytes per command.
int set_block_mode(std::uint32_t blocks_per_command);
int read_block_size();

}  // namespace zv::tape
