#include "driver/line_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/output/file_target.h"
#include "scsi/session.h"

namespace zv::driver {

bool LineStream::open(const std::string& name) {
    close();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_pipe_action_);
    fd_ = frontend::open_file_target(name);
    if (fd_ < 0) {
        ::sigaction(SIGPIPE, &previous_pipe_action_, nullptr);
        return false;
    }
    name_ = name;
    return true;
}

void LineStream::write_line(std::string_view line, frontend::OutputChannels& channels) {
    if (fd_ < 0) return;
    // The console may be the same file (/dev/stdout): what it printed
    // before the line goes first.
    if (channels.console != nullptr) std::fflush(channels.console);
    // One write for the line and its end where it fits: a reader of a pipe
    // gets whole lines.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        // A break that finds the line waiting for a reader that has stopped
        // reading ends the stream, not the wait for the end of the run.
        if (written < 0 && errno == EINTR && !scsi::interrupt_requested()) continue;
        const int error = written < 0 ? errno : EIO;
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "WARNING: JSON lines file \"%s\" dropped (%s); the test goes on\r\n", name_.c_str(),
                                   std::strerror(error));
        close();
        return;
    }
}

void LineStream::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::sigaction(SIGPIPE, &previous_pipe_action_, nullptr);
}

}  // namespace zv::driver
