// Block mode: MODE SELECT before the test, MODE SENSE for "/lbsize ms".
#pragma once

#include <cstdint>

namespace zv::tape {

class Drive;

// blocks_per_command: the transfer length field of each READ(6)/WRITE(6),
// which the report names beside the bytes per command.
int set_block_mode(Drive& drive, std::uint32_t blocks_per_command);
// The drive's block length from MODE SENSE; -1 (reported) when the command
// fails or the length exceeds the maximum transfer length.
int read_block_size(Drive& drive, std::uint32_t& block_size);

}  // namespace zv::tape
