/*
 * Shared setup for the fuzz targets. enter_scratch_directory must run first, from
 * LLVMFuzzerInitialize: it rewrites relative paths in the arguments, moves into a fresh temporary
 * directory that is removed at exit, and opens the null stream that quiet_channels hands out.
 * ExactBytes makes exact-size heap copies that the sanitizer can watch, and printed_text captures
 * console output in memory and checks it.
 */
#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend/output/output.h"

namespace zv::fuzz {

namespace {

std::FILE* null_stream = nullptr;
std::string scratch;
bool verbose = false;

void remove_scratch() {
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

void enter_scratch_directory(int* argc, char*** argv) {
    // A second call returns here, so the arguments are rewritten and the scratch directory made
    // only once.
    if (!scratch.empty()) return;
    // Paths in the arguments were meant from the starting directory.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    const std::filesystem::path start = std::filesystem::current_path();
    bool artifact_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        // The directory changes below, so "corpus" becomes "<start>/corpus"; argv[0], flags and
        // absolute paths are kept as they are.
        if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = (start / arg).string();
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
            const std::size_t n = std::strlen(flag);
            // For example "-dict=words.txt" becomes "-dict=<start>/words.txt".
            if (arg.compare(0, n, flag) == 0 && arg.size() > n && arg[n] != '/')
                arg = flag + (start / arg.substr(n)).string();
        }
        if (arg.rfind("-artifact_prefix=", 0) == 0) artifact_prefix = true;
        texts.push_back(arg);
    }
    // Crash files then land in the starting directory, not in the scratch directory deleted at
    // exit.
    if (!artifact_prefix) texts.push_back("-artifact_prefix=" + start.string() + "/");
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = pointers.data();

    char pattern[] = "/tmp/zvfuzz.XXXXXX";
    // The targets write files in the working directory, so the run stops rather than write them in
    // the starting one.
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
    scratch = pattern;
    std::atexit(remove_scratch);
    null_stream = std::fopen("/dev/null", "wb");
    if (null_stream == nullptr) std::abort();
    const char* flag = std::getenv("ZV_FUZZ_VERBOSE");
    verbose = flag != nullptr && flag[0] == '1';
}

frontend::OutputChannels quiet_channels() {
    frontend::OutputChannels channels;
    if (!verbose) {
        channels.console = null_stream;
        channels.error_console = null_stream;
    }
    return channels;
}

ExactBytes::ExactBytes(const std::uint8_t* data, std::size_t size)
    : data_(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1))) {
    if (data_ == nullptr) std::abort();
    if (size > 0) std::memcpy(data_, data, size);
}

ExactBytes::~ExactBytes() { std::free(data_); }

std::string printed_text(const std::function<void(frontend::OutputChannels&)>& print) {
    char* text = nullptr;
    std::size_t text_size = 0;
    std::FILE* stream = open_memstream(&text, &text_size);
    if (stream == nullptr) std::abort();
    frontend::OutputChannels channels = quiet_channels();
    channels.console = stream;
    print(channels);
    // open_memstream fills text and text_size only on flush or close, so they are read after
    // fclose.
    std::fclose(stream);
    std::string result(text, text_size);
    std::free(text);
    for (const char c : result) {
        const auto byte = static_cast<unsigned char>(c);
        check((byte >= 0x20 && byte <= 0x7E) || byte == '\r' || byte == '\n');
    }
    return result;
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

ArgumentVector split_arguments(const std::uint8_t* data, std::size_t size, std::size_t max_arguments) {
    ArgumentVector args;
    args.texts.emplace_back("zvtape");
    std::string current;
    // This stops at max_arguments + 1 entries, the program name included. "a\0\0b" gives zvtape,
    // a, "", b.
    for (std::size_t i = 0; i < size && args.texts.size() <= max_arguments; ++i) {
        if (data[i] == 0) {
            args.texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // A piece with no NUL after it is kept only if it is not empty, so "a\0" gives zvtape, a.
    if (!current.empty() && args.texts.size() <= max_arguments) args.texts.push_back(current);
    for (std::string& text : args.texts) args.pointers.push_back(text.data());
    args.pointers.push_back(nullptr);
    return args;
}

}  // namespace zv::fuzz
