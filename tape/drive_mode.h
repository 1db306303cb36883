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
// In variable block mode every READ(6)/WRITE(6) moves one block of the
// maximum transfer length: more than the drive's largest block (READ BLOCK
// LIMITS) would fail at the first WRITE. -1 (reported, with the "/maxtl" to
// use) when it is more; 0 when it fits or the drive does not say; -1 (not
// reported) after a break.
int check_variable_block_limit(Drive& drive);
// The host's path to the drive refuses a command whose data is larger than
// the port's transfer limit, in either block mode; -1 (reported, with the
// "/maxtl" to use) when the maximum transfer length is more; 0 when it fits
// or the port knows no limit.
int check_path_transfer_limit(Drive& drive);

}  // namespace zv::tape
