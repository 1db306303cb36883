#include "frontend/report_header.h"

#include <string>

#include "frontend/help.h"
#include "frontend/option_table.h"
#include "frontend/output/output.h"

namespace zv::frontend {

namespace {

// Standard INQUIRY data: vendor 8..15, product 16..31, revision 32..35.
constexpr std::uint32_t VENDOR_OFFSET = 8;
constexpr std::uint32_t PRODUCT_OFFSET = 16;
constexpr std::uint32_t REVISION_OFFSET = 32;

// An identity field as printed: the bytes that arrived, up to width or a
// zero byte. The drive chooses these bytes: one outside 20h-7Eh (a line
// feed, an ESC) is shown as "?", so it can neither split the header's line
// nor send a control sequence to the terminal.
std::string inquiry_field(const std::uint8_t* data, std::uint32_t moved, std::uint32_t offset, std::uint32_t width) {
    std::string text;
    if (data == nullptr) return text;
    for (std::uint32_t i = offset; i < offset + width && i < moved && data[i] != 0; ++i)
        text += data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : '?';
    return text;
}

}  // namespace

void print_report_header(OutputChannels& channels, const std::uint8_t* inquiry_data, std::uint32_t moved) {
    std::FILE* console = channels.console;
    std::FILE* output = channels.output_file;

    print_title_block(console, output, PROGRAM_TITLE);
    const char* date = date_text();
    const char* time = time_text();
    print_to_streams(console, output, "\r\nTEST DATE/TIME .............. %s %s\r\n", date, time);

    // The fields run into each other without zero bytes, and a failed
    // INQUIRY leaves zeros: the width or the zero byte stops each one.
    print_to_streams(console, output, "DRIVE PRODUCT ID ............ %-16.16s\r\n",
                     inquiry_field(inquiry_data, moved, PRODUCT_OFFSET, 16).c_str());
    print_to_streams(console, output, "DRIVE VENDOR ID ............. %-8.8s\r\n",
                     inquiry_field(inquiry_data, moved, VENDOR_OFFSET, 8).c_str());
    print_to_streams(console, output, "DRIVE FIRMWARE REVISION ..... %-4.4s\r\n",
                     inquiry_field(inquiry_data, moved, REVISION_OFFSET, 4).c_str());

    channels.flush_report_files();
}

void print_settings_summary(OutputChannels& channels, const TestSettings& settings) {
    print_to_streams(channels.console, channels.output_file, "\r\n");
    // Each option that the summary reports adds its own lines.
    for (const OptionEntry& entry : option_table()) {
        if (entry.summary_lines != nullptr) entry.summary_lines(channels, settings);
    }
    channels.flush_report_files();
}

}  // namespace zv::frontend
