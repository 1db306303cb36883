// The options file reader: the input is the file that "/cfg" names.
#include "frontend/options.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zv::fuzz::enter_scratch_directory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zv::frontend::OutputChannels channels = zv::fuzz::quiet_channels();
    zv::fuzz::write_file("fuzz.cfg", data, size);
    char program[] = "zvtape";
    char option[] = "/cfg";
    char name[] = "fuzz.cfg";
    char* args[] = {program, option, name, nullptr};
    zv::frontend::OptionParser parser(channels);
    const int result = parser.parse(3, args);
    if (result != 0 && result != -1) __builtin_trap();
    // A nested "/cfg" is skipped, so a second top-level parse by the same
    // parser works the same: the file's options land on what they set before,
    // and the final checks run again.
    if (parser.parse(3, args) != result) __builtin_trap();
    return 0;
}
