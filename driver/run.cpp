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

int Run::execute(int argc, char** argv) {
    frontend::OptionParser parser(
        channels, [this](const char* label) { return tape::load_drive_status_config(status_config, channels, label); });
    const int parsed = parser.parse(argc, argv);
    settings = parser.settings();
    exit_status = parser.exit_status();
    if (parsed != 0) return exit_status;
    summary.begin_run();

    if (!settings.device_path.empty() && resolve_device_path() != 0) {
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
    frontend::print_settings_summary(channels, settings);
    if (settings.health) {
        tape::read_health(*drive, health_before);
        if (scsi::interrupt_requested()) return;
        tape::print_health(channels, health_before, nullptr);
        summary.note_health(health_before, false);
    }
    if (plan_transfers(plan, settings, channels) == 0 && tape::allocate_data_buffers(*drive) == 0 &&
        tape::set_data_pattern(*drive) == 0) {
        summary.note_plan(plan);
        if (run_test_iterations(*this) == 0) exit_status = 0;
    }
    if (settings.health && !scsi::interrupt_requested()) report_health_after_test();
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

int Run::resolve_device_path() {
    port::ScsiAddress address;
    std::string error;
    if (!port::resolve_tape_node(sysfs_root, settings.device_path, address, error)) {
        std::fprintf(channels.error_console, "%s\n", error.c_str());
        return -1;
    }
    const std::uint8_t given_after = settings.address_parts_after_device;
    if ((given_after & frontend::ADDRESS_PART_ADAPTER) == 0) settings.host_adapter_number = address.adapter;
    if ((given_after & frontend::ADDRESS_PART_BUS) == 0) settings.bus_number = address.bus;
    if ((given_after & frontend::ADDRESS_PART_TARGET) == 0) settings.target_id = address.target;
    if ((given_after & frontend::ADDRESS_PART_LUN) == 0) settings.lun = address.lun;
    return 0;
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
    Run run(channels);
    return run.execute(argc, argv);
}

}  // namespace zv::driver
