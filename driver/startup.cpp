// Run start-up: the report files, the command layer and a validated target.
#include "driver/startup.h"

#include <cstdio>
#include <new>

#include "driver/run.h"
#include "frontend/output.h"
#include "scsi/session.h"
#include "tape/drive_mode.h"

namespace zv::driver {

int start_run(Run& run, scsi::BreakHandler handler) {
    frontend::OutputChannels& channels = run.channels;
    const frontend::TestSettings& settings = run.settings;
    scsi::Session& session = *run.session;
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
        channels.layer_log_stream = output;
    }
    if (settings.cdb_list_enabled) {
        std::FILE* cdb_list = std::fopen(settings.cdb_list_file_name.c_str(), "wb");
        if (cdb_list == nullptr) {
            frontend::print_to_streams(channels.error_console, nullptr, "ERROR: unable to open \"%s\" for CDB output\n",
                                       settings.cdb_list_file_name.c_str());
            files_failed = true;
        } else {
            // One line per command: a large buffer keeps the log off the command path.
            constexpr std::size_t CDB_LIST_BUFFER_SIZE = 1 << 16;
            run.cdb_list_buffer.reset(new (std::nothrow) char[CDB_LIST_BUFFER_SIZE]);
            if (run.cdb_list_buffer) std::setvbuf(cdb_list, run.cdb_list_buffer.get(), _IOFBF, CDB_LIST_BUFFER_SIZE);
            channels.cdb_list_file = cdb_list;
            session.set_cdb_list_file(cdb_list);
        }
    }
    if (files_failed) return -1;

    if (session.initialize(handler) != 0) return -1;

    scsi::TargetAddress target;
    target.adapter = settings.host_adapter_number;
    target.bus = settings.bus_number;
    target.tid = settings.target_id;
    target.lun = settings.lun;
    if (session.select_target(target) != 0) return -1;
    if (settings.block_size_from_mode_sense) {
        // Kept even when it is refused: the summary shows what the drive said.
        std::uint32_t block_size = settings.logical_block_size;
        const int result = tape::read_block_size(*run.drive, block_size);
        run.settings.logical_block_size = block_size;
        if (result != 0) return result;
    }
    if (tape::check_path_transfer_limit(*run.drive) != 0) return -1;
    return tape::check_variable_block_limit(*run.drive);
}

}  // namespace zv::driver
