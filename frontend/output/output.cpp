#include "frontend/output/output.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace zv::frontend {

const char* const BANNER_LINE = "ZENTROVA STORAGE TEST SUITE";

namespace {

// Indent that centres a text of this many visible characters, left margin
// rounded up.
int centring_indent(const char* text) {
    int length = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\r' && *c != '\n') ++length;
    }
    if (length > SCREEN_WIDTH) length = SCREEN_WIDTH;
    return (SCREEN_WIDTH - length) / 2 + (length % 2);
}

void write_text(std::FILE* stream, const char* text) { std::fwrite(text, 1, std::strlen(text), stream); }

void write_blanks(std::FILE* stream, int width) {
    static const char blanks[SCREEN_WIDTH + 1] =
        "                                                                                ";
    if (width > SCREEN_WIDTH) width = SCREEN_WIDTH;
    if (width > 0) std::fwrite(blanks, 1, static_cast<std::size_t>(width), stream);
}

void write_centred(std::FILE* stream, const char* text) {
    write_blanks(stream, centring_indent(text));
    write_text(stream, text);
    write_text(stream, "\r\n");
}

void write_cursor_sequence(const char* sequence) {
    // Only a terminal understands the sequence; a redirected stdout would
    // just collect the bytes.
    if (!isatty(STDOUT_FILENO)) return;
    std::fputs(sequence, stdout);
    std::fflush(stdout);
}

}  // namespace

void print_to_streams(std::FILE* first, std::FILE* second, const char* format, ...) {
    if (first == nullptr && second == nullptr) return;

    // Format once so that both destinations get the very same bytes; most
    // report lines fit the stack buffer.
    char local[1024];
    va_list args;
    va_start(args, format);
    va_list retry;
    va_copy(retry, args);
    int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);

    const char* text = local;
    std::unique_ptr<char[]> heap;
    if (length < 0) {
        va_end(retry);
        return;
    }
    if (static_cast<std::size_t>(length) >= sizeof local) {
        heap.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
        if (!heap) {
            // Better a cut line than none.
            length = static_cast<int>(sizeof local) - 1;
        } else {
            std::vsnprintf(heap.get(), static_cast<std::size_t>(length) + 1, format, retry);
            text = heap.get();
        }
    }
    va_end(retry);

    if (first != nullptr) std::fwrite(text, 1, static_cast<std::size_t>(length), first);
    if (second != nullptr) std::fwrite(text, 1, static_cast<std::size_t>(length), second);
}

void OutputChannels::note_report_failure() {
    if (report_incomplete) return;
    report_incomplete = true;
    std::fputs("ERROR: unable to flush output stream\r\n", error_console);
    std::fflush(error_console);
}

void OutputChannels::flush_stream(std::FILE* stream) {
    if (stream == nullptr) return;
    // A write that failed earlier (a full disk) leaves the error flag even
    // when this flush has nothing left to write.
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) note_report_failure();
}

void OutputChannels::close_report_file(std::FILE*& stream) {
    if (stream == nullptr) return;
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (std::fclose(stream) != 0 || !written) note_report_failure();
    stream = nullptr;
}

void OutputChannels::flush_report_files() {
    // A console on a pipe or a log (| tee) is fully buffered: it shows each
    // report block as the file gets it, not in 4 KB lumps. Its failures are
    // not the report's.
    if (console != nullptr) std::fflush(console);
    flush_stream(output_file);
    flush_stream(cdb_list_file);
}

void print_blanks(std::FILE* first, std::FILE* second, int width) {
    if (first != nullptr) write_blanks(first, width);
    if (second != nullptr) write_blanks(second, width);
}

void print_centred(std::FILE* first, std::FILE* second, const char* text) {
    if (first != nullptr) write_centred(first, text);
    if (second != nullptr) write_centred(second, text);
}

void print_title_block(std::FILE* first, std::FILE* second, const char* title) {
    for (std::FILE* stream : {first, second}) {
        if (stream == nullptr) continue;
        write_text(stream, "\r\n");
        write_centred(stream, BANNER_LINE);
        write_text(stream, "\r\n");
        write_centred(stream, title);
    }
}

void hide_console_cursor() { write_cursor_sequence("\x1b[?25l"); }

void show_console_cursor() { write_cursor_sequence("\x1b[?25h"); }

std::tm real_local_time() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

const char* date_text(const OutputChannels& channels) {
    static char text[16];
    std::tm now = channels.local_time();
    std::snprintf(text, sizeof text, "%02u/%02u/%02u", static_cast<unsigned>(now.tm_mon + 1) % 100u,
                  static_cast<unsigned>(now.tm_mday) % 100u, static_cast<unsigned>(now.tm_year + 1900) % 100u);
    return text;
}

const char* time_text(const OutputChannels& channels) {
    static char text[24];
    std::tm now = channels.local_time();
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", static_cast<unsigned>(now.tm_hour) % 100u,
                  static_cast<unsigned>(now.tm_min) % 100u, static_cast<unsigned>(now.tm_sec) % 100u);

    unsigned hour = static_cast<unsigned>(now.tm_hour) % 100u;
    char hour_text[8];
    std::snprintf(hour_text, sizeof hour_text, "%.2s", clock);
    if (hour > 12) std::snprintf(hour_text, sizeof hour_text, "%02u", hour - 12);
    const char* suffix = (hour >= 12 && hour <= 23) ? " pm" : " am";
    std::snprintf(text, sizeof text, "%s%6.6s%s", hour_text, clock + 2, suffix);
    return text;
}

}  // namespace zv::frontend
