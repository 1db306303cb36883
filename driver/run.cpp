// Program entry: the run sequence, the exit status, the clean-up that every
// way out after start-up passes through, and the break handling.
#include "driver/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "driver/iterations.h"
#include "driver/startup.h"
#include "emulator/virtual_bus.h"
#include "frontend/options.h"
#include "frontend/report_header.h"
#include "scsi/identity.h"
#include "scsi/linux/linux_sg.h"
#include "scsi/linux/linux_sg_nodes.h"
#include "tape/patterns.h"

namespace zv::driver {

Run::~Run() = default;

int Run::execute(bool device_resolved) {
    summary.begin_run();

    if (!device_resolved) {
        summary.write(summary::Outcome::failed, 1);
        return 1;
    }
    if (!settings.vbus_file_name.empty()) {
        std::string error;
        port = emulator::load_virtual_bus(settings.vbus_file_name, error);
        if (!port) {
            std::fprintf(channels.error_console, "%s\n", error.c_str());
            summary.write(summary::Outcome::failed, 1);
            return 1;
        }
    } else {
        port = port::make_linux_sg_port();
    }
    connect(std::move(port));

    if (start_run(*this) == 0) test_drive();
    return finish();
}

// A break ends each step where it stands: nothing more is printed or sent.
void Run::test_drive() {
    // The drive's identity as it answers now, for the report header.
    std::uint8_t inquiry[scsi::INQUIRY_DATA_SIZE];
    const scsi::CommandOutcome answer = session->inquiry(inquiry, 0xFF);
    if (answer.interrupted) return;
    const scsi::DriveIdentity identity(inquiry, answer.moved_within(sizeof inquiry));
    frontend::print_report_header(channels, identity);
    summary.note_drive(identity, session->device_node());
    frontend::print_settings_summary(channels, settings_in_force(settings, transfer_before_plan()));
    if (settings.health) {
        tape::read_health(*drive, health_before);
        if (scsi::interrupt_requested()) return;
        tape::print_health(channels, health_before, nullptr);
        summary.note_health(health_before, false);
        if (settings.status_interval_given) drive_account.choose(health_before);
    }
    const int planned = plan_transfers(plan, settings, block_size, channels);
    summary.note_transfer_in_force(transfer_in_force(plan));
    if (planned == 0 && tape::allocate_data_buffers(*drive, plan.command.length) == 0 &&
        tape::set_data_pattern(*drive, plan.command) == 0) {
        summary.note_plan(plan);
        if (set_compression_for_test() == 0 && run_test_iterations(*this) == 0) exit_status = 0;
    }
    if (settings.health && !scsi::interrupt_requested()) report_health_after_test();
}

int Run::set_compression_for_test() {
    using Compression = frontend::TestSettings::Compression;
    if (settings.compression == Compression::unchanged) return 0;
    return tape::set_compression(*drive, settings.compression == Compression::on, compression_restore);
}

void Run::report_health_after_test() {
    // The summary names the command that ended the test, not the last one
    // of the health section.
    summary.capture_last_command(session.get());
    last_command_captured = true;
    tape::read_health(*drive, health_after);
    if (scsi::interrupt_requested()) return;
    tape::print_health(channels, health_after, &health_before);
    summary.note_health(health_after, true);
}

void Run::connect(std::unique_ptr<port::PortDriver> run_port) {
    port = std::move(run_port);
    session = std::make_unique<scsi::Session>(port.get(), channels);
    drive = std::make_unique<tape::Drive>(*session, settings);
    drive->status_config = status_config;
    drive->status_value_observer = &summary;
}

int Run::finish() {
    // A break, now or at any time before, only marks the run interrupted:
    // the clean-up and the summary go on to their end, and the run ends
    // with status 1.
    if (!last_command_captured) summary.capture_last_command(session.get());
    clean_up();
    if (scsi::interrupt_requested()) {
        summary.write(summary::Outcome::interrupted, 1);
        scsi::end_break_handling();
        return 1;
    }
    // A report cut short by a full disk cannot show that the test passed.
    const int status = channels.report_incomplete ? 1 : exit_status;
    // A script that asked for a summary must not take a run without one for
    // a good run.
    const summary::Outcome outcome = exit_status == 0 ? summary::Outcome::completed : summary::Outcome::failed;
    const int written = summary.write(outcome, status);
    scsi::end_break_handling();
    if (written != 0 || scsi::interrupt_requested()) return 1;
    return status;
}

void Run::clean_up() {
    // The drive's own data compression setting goes back first, while the
    // report files are open, also after a break (it sends its commands
    // through the session's CleanUpCommands).
    if (drive) tape::restore_compression(*drive, compression_restore);
    if (drive) drive->buffers = tape::DataBuffers{};
    if (session) {
        session->release();
        drive.reset();
        session.reset();
        port.reset();
    }
    // Both aliases of the files go before the files themselves.
    channels.layer_log_stream = nullptr;
    channels.close_report_file(channels.output_file);
    channels.close_report_file(channels.cdb_list_file);
    frontend::show_console_cursor();
}

int run_program(int argc, char** argv) {
    // A console piped into a reader that has gone (| head) must not kill the
    // test: the writes fail, the drive test and the report file go on.
    std::signal(SIGPIPE, SIG_IGN);
    frontend::OutputChannels channels;
    tape::DriveStatusConfig status_config;
    frontend::OptionParser parser(
        channels, [&](const char* label) { return tape::load_drive_status_config(status_config, channels, label); });
    if (parser.parse(argc, argv) != 0) return parser.exit_status();
    bool device_resolved = true;
    frontend::TestSettings settings = parser.settings();
    if (!settings.device_path.empty()) {
        port::ScsiAddress address;
        std::string error;
        device_resolved = port::resolve_tape_node("/sys", settings.device_path, address, error);
        if (device_resolved) {
            settings =
                frontend::with_device_address(settings, address.adapter, address.bus, address.target, address.lun);
        } else {
            std::fprintf(channels.error_console, "%s\n", error.c_str());
        }
    }
    Run run(channels, settings, status_config);
    return run.execute(device_resolved);
}

}  // namespace zv::driver
