// The two test data buffers and the data patterns.
#pragma once

#include <cstdint>

#include "frontend/output/output.h"
#include "tape/drive.h"
#include "tape/transfer.h"

namespace zv::tape {

constexpr std::uint32_t BUFFERS_EQUAL = 0xFFFFFFFF;

// A zeroed, page-aligned buffer of size bytes in place of what buffer held;
// 0, or -1 when memory runs out (buffer then holds nothing).
int allocate_buffer(DataBufferPointer& buffer, std::uint32_t size);
// Both data buffers, of length bytes (one command's) and zeroed; the pattern
// goes into the first with set_data_pattern.
int allocate_data_buffers(Drive& drive, std::uint32_t length);
// The settings' pattern over one command's bytes ("/drand r" repeats it
// every block of the block size in force).
int set_data_pattern(Drive& drive, const CommandTransfer& transfer);
// Messages go to the channels' console (and output file).
int randomize_buffer(const frontend::OutputChannels& channels, std::int16_t seed, std::uint8_t* buffer,
                     std::uint32_t buffer_length, std::uint32_t offset, std::uint32_t count);
// Fills count bytes with pseudo-random data that a Lempel-Ziv compressor
// with a history of 512 bytes or more reduces by about ratio (1.0: nothing
// repeats); the same seed and ratio give the same bytes.
void fill_compressible(std::uint8_t* buffer, std::uint32_t count, double ratio, std::uint64_t seed);
int load_buffer_from_file(const frontend::OutputChannels& channels, const char* file_name, std::uint8_t* buffer,
                          std::uint32_t buffer_length, std::uint32_t& count);
std::uint32_t compare_buffers(const std::uint8_t* read_data, const std::uint8_t* expected, std::uint32_t length);

}  // namespace zv::tape
