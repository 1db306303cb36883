// What each READ(6)/WRITE(6) of the test carries: planned once before the
// test from the settings and the drive's block size, then only read.
#pragma once

#include <cstdint>

namespace zv::tape {

struct CommandTransfer {
    // The logical block size in force; 0 is variable block mode.
    std::uint32_t block_size = 0;
    // Bytes per command: whole blocks in fixed block mode.
    std::uint32_t length = 0;
    // The CDB's transfer length field: blocks in fixed block mode, bytes in
    // variable block mode.
    std::uint32_t blocks_per_command = 0;

    bool fixed() const { return block_size > 0; }
};

}  // namespace zv::tape
