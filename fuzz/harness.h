// What every fuzz target shares: a scratch working directory and silenced
// output channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frontend/output/output.h"

namespace zv::fuzz {

// Once per process, from LLVMFuzzerInitialize: chdir to a new directory
// under /tmp (removed at exit) so that files named by an input land there.
// libFuzzer reads its arguments after this, so relative corpus and input
// paths are made absolute first, and crash files still go to the directory
// the fuzzer was started in.
void enter_scratch_directory(int* argc, char*** argv);

// Output channels for one input, as at program start but with the console
// and the error console sent to /dev/null (ZV_FUZZ_VERBOSE=1 keeps them, for
// looking at one input).
frontend::OutputChannels quiet_channels();

// A promise of the code under test that an input broke: a trap, so the
// crash report points at the broken check.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The bytes that arrived, in a heap block of exactly their size, so the
// address sanitizer stops any read past them.
class ExactBytes {
public:
    ExactBytes(const std::uint8_t* data, std::size_t size);
    ~ExactBytes();
    ExactBytes(const ExactBytes&) = delete;
    ExactBytes& operator=(const ExactBytes&) = delete;
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_;
};

// What print writes to the console of quiet channels, which must be
// printable text and line ends only (a drive's bytes never reach a terminal
// as control characters).
std::string printed_text(const std::function<void(frontend::OutputChannels&)>& print);

// Writes bytes to a file in the working directory.
void write_file(const char* name, const std::uint8_t* data, std::size_t size);

// Splits the input at NUL bytes into writable argument texts; argv[0] is the
// program name and the vector ends with a null pointer.
struct ArgumentVector {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int count() const { return static_cast<int>(pointers.size()) - 1; }
    char** data() { return pointers.data(); }
};
ArgumentVector split_arguments(const std::uint8_t* data, std::size_t size, std::size_t max_arguments);

}  // namespace zv::fuzz
