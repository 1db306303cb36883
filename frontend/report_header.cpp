#include "frontend/report_header.h"

#include <string>

#include "frontend/help.h"
#include "frontend/option_table.h"
#include "frontend/output/output.h"

namespace zv::frontend {

void print_report_header(OutputChannels& channels, const scsi::DriveIdentity& identity) {
    std::FILE* console = channels.console;
    std::FILE* output = channels.output_file;

    print_title_block(console, output, PROGRAM_TITLE);
    const char* date = date_text(channels);
    const char* time = time_text(channels);
    print_to_streams(console, output, "\r\nTEST DATE/TIME .............. %s %s\r\n", date, time);

    // Each field as far as it arrived, up to a zero byte (a failed INQUIRY
    // leaves zeros), padded to its width.
    print_to_streams(console, output, "DRIVE PRODUCT ID ............ %-16.16s\r\n",
                     scsi::printable(identity.product().text()).c_str());
    print_to_streams(console, output, "DRIVE VENDOR ID ............. %-8.8s\r\n",
                     scsi::printable(identity.vendor().text()).c_str());
    print_to_streams(console, output, "DRIVE FIRMWARE REVISION ..... %-4.4s\r\n",
                     scsi::printable(identity.revision().text()).c_str());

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
