// Opening the files the programs read as a whole (options files, the drive
// status configuration, bus descriptions): regular files of a sane size only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zv::frontend {

// A stream that closes itself; for files only read, where a failed close
// loses nothing.
struct CloseInputFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, CloseInputFile>;

enum class InputFileError { none, cannot_open, not_regular, too_large };

// Largest options file, drive status configuration or bus description read.
constexpr std::uint64_t MAX_INPUT_FILE_BYTES = 1u << 20;

// Opens name for reading in binary mode. A FIFO, device, directory or socket
// is refused without blocking on it (a FIFO with no writer would hang the
// open, /dev/zero would never end), and so is a file over max_bytes. file is
// null unless the result is none.
InputFileError open_input_file(const std::string& name, std::uint64_t max_bytes, InputFile& file);

// Why a file that opened was refused, for the reader's own message:
// "not a regular file" or "larger than 1048576 bytes" (null for the others).
const char* refusal_text(InputFileError error);

// Reads the whole of an open input file into text; false on a read error.
bool read_whole_file(std::FILE* file, std::string& text);

}  // namespace zv::frontend
