/*
 * Opens a file that is read as a whole, but only if it is a regular file within a size limit, and
 * reads it. open_input_file opens without blocking and checks the kind and size with fstat on that
 * same descriptor. It then clears non-blocking mode and hands the descriptor to the stream that
 * InputFile owns; on any refusal the descriptor is closed and file stays null. refusal_text
 * supplies the words for the two refusals a caller reports itself, and read_whole_file then reads
 * the stream in blocks.
 */
#include "frontend/output/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zv::frontend {

InputFileError open_input_file(const std::string& name, std::uint64_t max_bytes, InputFile& file) {
    // Emptied first, so file is null on every path that does not succeed.
    file.reset();
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for
    // a writer; the file kind is then known before anything is read.
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return InputFileError::cannot_open;
    struct stat status {};
    InputFileError error = InputFileError::none;
    // Checking the open descriptor rather than the name means the file judged is the very one
    // later read.
    if (::fstat(descriptor, &status) != 0) {
        error = InputFileError::cannot_open;
    } else if (!S_ISREG(status.st_mode)) {
        error = InputFileError::not_regular;
    } else if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
        error = InputFileError::too_large;
    }
    if (error == InputFileError::none) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        // Later reads then block as usual; if F_GETFL fails, the flag stays set.
        if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
        file.reset(::fdopen(descriptor, "rb"));
        if (file == nullptr) error = InputFileError::cannot_open;
    }
    // Once fdopen succeeds the stream owns the descriptor, so it is closed here only when no
    // stream took it.
    if (file == nullptr) ::close(descriptor);
    return error;
}

const char* refusal_text(InputFileError error) {
    switch (error) {
    case InputFileError::not_regular: return "not a regular file";
    case InputFileError::too_large: {
        // Built once and kept static, so the returned pointer stays valid after the call.
        static const std::string text = "larger than " + std::to_string(MAX_INPUT_FILE_BYTES) + " bytes";
        return text.c_str();
    }
    case InputFileError::none:
    case InputFileError::cannot_open: break;
    }
    return nullptr;
}

bool read_whole_file(std::FILE* file, std::string& text) {
    text.clear();
    char block[8192];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, count);
    return std::ferror(file) == 0;
}

}  // namespace zv::frontend
