// A file that grows a line at a time while the run goes on ("/jsonl"): each
// line is written out whole when it is complete, so that `tail -f` or a
// collector follows the run. A reader that goes away costs the stream, never
// the run.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

#include "frontend/output/output.h"

namespace zv::driver {

class LineStream {
public:
    LineStream() = default;
    ~LineStream() { close(); }
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    // Opens what name leads to (frontend/output/file_target.h): false when it
    // is refused or cannot be opened.
    bool open(const std::string& name);
    bool is_open() const { return fd_ >= 0; }
    // The line and its line end. Once a write fails the stream is closed and
    // one WARNING line goes to the report; later lines go nowhere.
    void write_line(std::string_view line, frontend::OutputChannels& channels);
    void close();

private:
    int fd_ = -1;
    std::string name_;
    // SIGPIPE is ignored while the stream is open: a reader that goes away
    // gives a failed write, not the end of the program.
    struct sigaction previous_pipe_action_ {};
};

}  // namespace zv::driver
