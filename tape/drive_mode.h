// Block mode: MODE SELECT before the test, MODE SENSE for "/lbsize ms".
#pragma once

#include <cstdint>

// The session's mode parameter list (port::ModeParameters).
#include "scsi/session.h"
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

// The Data Compression mode page (0Fh): byte 2 holds DCE (bit 7, data
// compression enabled) and DCC (bit 6, the drive can compress).
constexpr std::uint8_t COMPRESSION_PAGE = 0x0F;
constexpr std::uint8_t COMPRESSION_DCE = 0x80;
constexpr std::uint8_t COMPRESSION_DCC = 0x40;

// "/comp": what puts the drive's own data compression setting back.
struct CompressionRestore {
    // The setting was changed (or a MODE SELECT to change it went out, its
    // outcome unknown) and is to be put back.
    bool pending = false;
    bool enabled_before = false;
    // The drive's page as it was, ready for MODE SELECT.
    port::ModeParameters list;
};

// Sets DCE of page 0Fh to enable (MODE SENSE, MODE SELECT with PF=1, MODE
// SENSE again to check that it took) and keeps the drive's own setting in
// restore; a drive that has it so already gets no MODE SELECT. 0, or -1 after one line naming the drive and its answer:
// no such page, a drive that cannot compress, a refused MODE SELECT or a setting the drive did not keep; -1 (not
// reported) after a break.
int set_compression(Drive& drive, bool enable, CompressionRestore& restore);
// Puts the drive's setting back when set_compression changed it, also after
// a break (the session's CleanUpCommands); a drive that does not take it
// back gets a warning. Once: restore is no longer pending afterwards.
void restore_compression(Drive& drive, CompressionRestore& restore);

}  // namespace zv::tape
