// Block mode: MODE SELECT before the test, MODE SENSE for "/lbsize ms".
#pragma once

#include <cstdint>

#include "tape/transfer.h"

namespace zv::tape {

class Drive;

// The planned commands' block size in the MODE SELECT; the report names the
// transfer length field of each READ(6)/WRITE(6) beside its bytes.
int set_block_mode(Drive& drive, const CommandTransfer& transfer);
// The drive's block length from MODE SENSE, set in block_size whenever the
// drive answered; -1 (reported) when the command fails or the length exceeds
// max_transfer_length.
int read_block_size(Drive& drive, std::uint32_t max_transfer_length, std::uint32_t& block_size);
// In variable block mode (block_size 0) every READ(6)/WRITE(6) moves one
// block of max_transfer_length: more than the drive's largest block (READ
// BLOCK LIMITS) would fail at the first WRITE. -1 (reported, with the
// "/maxtl" to use) when it is more; 0 when it fits or the drive does not say;
// -1 (not reported) after a break.
int check_variable_block_limit(Drive& drive, std::uint32_t block_size, std::uint32_t max_transfer_length);
// The host's path to the drive refuses a command whose data is larger than
// the port's transfer limit, in either block mode; -1 (reported, with the
// "/maxtl" to use, whole blocks of block_size) when max_transfer_length is
// more; 0 when it fits or the port knows no limit.
int check_path_transfer_limit(Drive& drive, std::uint32_t block_size, std::uint32_t max_transfer_length);

}  // namespace zv::tape
