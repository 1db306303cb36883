// Run start-up: the report files, the command layer and a validated target.
#include "driver/startup.h"

#include <cstdio>

#include "frontend/options.h"
#include "frontend/output.h"
#include "scsi/discovery.h"
#include "scsi/startup.h"
#include "tape/drive_mode.h"

namespace zv::driver {

int start_run(scsi::BreakHandler handler) {
    using frontend::channels;
    const frontend::TestSettings& settings = frontend::settings;
    frontend::hide_console_cursor();

    // Both files are tried, so one run reports both when neither can be opened.
    bool files_failed = false;
    std::FILE* output = std::fopen(settings.output_file_name.c_str(), settings.output_file_mode.c_str());
    if (output == nullptr) {
        frontend::print_to_streams(channels.error_console, nullptr, "ERROR: unable to open \"%s\" for output\n",
                                   settings.output_file_name.c_str());
        files_failed = true;
    } else {
        channels.output_file = output;
        frontend::set_layer_log_stream(output);
    }
    if (settings.cdb_list_enabled) {
        std::FILE* cdb_list = std::fopen(settings.cdb_list_file_name.c_str(), "wb");
        if (cdb_list == nullptr) {
            frontend::print_to_streams(channels.error_console, nullptr, "ERROR: unable to open \"%s\" for CDB output\n",
                                       settings.cdb_list_file_name.c_str());
            files_failed = true;
        } else {
            // One line per command: a large buffer keeps the log off the command path.
            static char cdb_list_buffer[1 << 16];
            std::setvbuf(cdb_list, cdb_list_buffer, _IOFBF, sizeof cdb_list_buffer);
            channels.cdb_list_file = cdb_list;
            scsi::set_cdb_list_file(cdb_list);
        }
    }
    if (files_failed) return -1;

    if (scsi::initialize_scsi_layer(handler) != 0) return -1;

    scsi::TargetAddress target;
    target.adapter = settings.host_adapter_number;
    target.bus = settings.bus_number;
    target.tid = settings.target_id;
    target.lun = settings.lun;
    if (scsi::select_target(target) != 0) return -1;
    return settings.block_size_from_mode_sense ? tape::read_block_size() : 0;
}

}  // namespace zv::driver
