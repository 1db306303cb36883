// Output channels: the console, the error console, the output file, the CDB
// list file and the command layer's second destination.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zv::frontend {

constexpr int SCREEN_WIDTH = 80;

// The banner line that stands centred above every title.
extern const char* const BANNER_LINE;

// A clock of local time.
using LocalTimeSource = std::tm (*)();
std::tm real_local_time();

struct OutputChannels {
    std::FILE* console = stdout;
    std::FILE* error_console = stderr;
    std::FILE* output_file = nullptr;
    std::FILE* cdb_list_file = nullptr;
    // Alias of output_file once the run has started; never closed through it.
    std::FILE* layer_log_stream = nullptr;
    // Set when the output file or the CDB list could not be written in full:
    // the run goes on, but it cannot end as a success.
    bool report_incomplete = false;
    // The clock of the report's dates and times; tests put a fixed time here.
    LocalTimeSource local_time = real_local_time;

    // Flushes a report file; null does nothing. A failed flush, or a stream
    // that has failed a write since it was opened, marks the report
    // incomplete; the first such failure writes "ERROR: unable to flush
    // output stream\r\n" to the error console (once, not at every flush of a
    // full disk).
    void flush_stream(std::FILE* stream);
    // The console, the output file, then the CDB list: what every report
    // step ends with.
    void flush_report_files();
    // Closes a report file and forgets it; a failed close counts as a failed flush.
    void close_report_file(std::FILE*& stream);

private:
    void note_report_failure();
};

// Formats once by printf rules and writes the same bytes to each destination
// that is not null, in order. Nothing is added. Write errors are not checked.
void print_to_streams(std::FILE* first, std::FILE* second, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void print_blanks(std::FILE* first, std::FILE* second, int width);
void print_centred(std::FILE* first, std::FILE* second, const char* text);
// "\r\n", centred banner, "\r\n", centred title: the whole block to the first
// destination, then the whole block to the second.
void print_title_block(std::FILE* first, std::FILE* second, const char* title);

// Terminal cursor switch (ESC [ ? 25 l / h), only when stdout is a terminal.
void hide_console_cursor();
void show_console_cursor();

// Local date "MM/DD/YY" and 12-hour time "HH:MM:SS am|pm" by the channels'
// clock. Each returns a static text that the next call of the same function
// overwrites.
const char* date_text(const OutputChannels& channels);
const char* time_text(const OutputChannels& channels);

}  // namespace zv::frontend
