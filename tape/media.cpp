// Media handling and positioning: rewind, the two filemarks that open the
// test area, spacing over them, and unload/reload between iterations.
#include "tape/media.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "frontend/output/output.h"
#include "scsi/sense.h"
#include "scsi/session.h"
#include "tape/drive.h"

namespace zv::tape {

namespace {

// Long waits are cut into slices so that a Ctrl-C ends them promptly.
constexpr std::uint32_t SLEEP_SLICE_MS = 50;
constexpr std::uint32_t READY_POLL_MS = 1000;
// A drive that is still not ready after this long gets a line that says so:
// the wait itself has no end (a first load of a new cartridge calibrates for
// up to two hours, an operator may be inserting one), but it is never silent.
constexpr auto READY_WAIT_NOTICE = std::chrono::seconds(10);

// The drive does not know the command at all (invalid operation code).
bool command_unsupported(const scsi::Session& scsi) {
    return scsi.sense_is(scsi::sense_key::ILLEGAL_REQUEST, scsi::asc::INVALID_COMMAND_OPERATION_CODE);
}

// A TEST UNIT READY that is worth repeating: the drive answered CHECK
// CONDITION with NOT READY (becoming ready, or no medium while an operator
// loads one) or UNIT ATTENTION (the reload may have changed the medium; the
// command that reports it clears it). Nothing else can turn into a ready
// drive: a failed call or a lost handle (the device has gone), BUSY or any
// other status, a hardware or medium error.
bool still_becoming_ready(const scsi::Session& scsi) {
    const scsi::CommandOutcome& outcome = scsi.last_outcome();
    if (outcome.srb_status != scsi::SRB_OK || outcome.target_status != scsi::status::CHECK_CONDITION) return false;
    const scsi::SenseFields& sense = scsi.sense();
    return sense.has_key && (sense.key == scsi::sense_key::NOT_READY || sense.key == scsi::sense_key::UNIT_ATTENTION);
}

// Report lines go to the console and, byte for byte, to the output file.
#define REPORT(...) frontend::print_to_streams(drive.channels.console, drive.channels.output_file, __VA_ARGS__)

// The routine's own error line naming the target, then the status block.
#define REPORT_FAILURE(format)                                 \
    do {                                                       \
        REPORT(format, drive.target_id(), drive.target_lun()); \
        drive.scsi.report_command_status();                    \
    } while (0)

int finish(Drive& drive, int result) {
    drive.channels.flush_report_files();
    return result;
}

}  // namespace

int rewind_tape(Drive& drive) {
    scsi::Session& scsi = drive.scsi;
    REPORT("\r\nrewinding tape\r\n");
    scsi.rewind(0);
    if (scsi.interrupted()) return -1;
    if (scsi.command_failed()) {
        REPORT_FAILURE("ERROR: unable to rewind tape at SCSI id %X LUN %u\r\n");
        return finish(drive, -1);
    }
    return finish(drive, 0);
}

int write_two_filemarks(Drive& drive, bool& end_of_medium) {
    scsi::Session& scsi = drive.scsi;
    REPORT("writing two filemarks\r\n");
    scsi.write_filemarks(2);
    if (scsi.interrupted()) return -1;
    if (scsi.command_failed()) {
        if (scsi.hit_end_of_medium()) {
            REPORT("hit \"EOM\" writing filemarks at SCSI id %X LUN %u\r\n(aborting all write testing)\r\n",
                   drive.target_id(), drive.target_lun());
            end_of_medium = true;
            return finish(drive, 0);
        }
        REPORT_FAILURE("ERROR: failure writing requested filemarks at SCSI id %X LUN %u\r\n");
        return finish(drive, -1);
    }
    return finish(drive, 0);
}

int space_two_filemarks(Drive& drive, bool& blank_check) {
    scsi::Session& scsi = drive.scsi;
    REPORT("spacing two filemarks\r\n");
    scsi.space(1, 2);
    if (scsi.interrupted()) return -1;
    if (scsi.command_failed()) {
        if (scsi.hit_blank_check()) {
            REPORT("hit \"blank check\" spacing filemarks at SCSI id %X LUN %u\r\n(aborting all read testing)\r\n",
                   drive.target_id(), drive.target_lun());
            blank_check = true;
            return finish(drive, 0);
        }
        REPORT_FAILURE("ERROR: failure spacing requested filemarks at SCSI id %X LUN %u\r\n");
        return finish(drive, -1);
    }
    return finish(drive, 0);
}

int unload_reload_drive(Drive& drive) {
    scsi::Session& scsi = drive.scsi;
    REPORT("\r\nunloading/reloading drive ...\r\n");

    if (drive.prevent_allow_supported) {
        scsi.prevent_allow_medium_removal(1);
        if (scsi.interrupted()) return -1;
        if (scsi.command_failed()) {
            if (command_unsupported(scsi)) {
                drive.prevent_allow_supported = false;
            } else {
                REPORT_FAILURE("ERROR: unable to prevent medium removal at SCSI id %X LUN %u\r\n");
                return finish(drive, -1);
            }
        }
    }

    if (drive.load_unload_supported) {
        scsi.load_unload(0, 0, 0);
        if (scsi.interrupted()) return -1;
        if (scsi.command_failed()) {
            if (command_unsupported(scsi)) {
                REPORT(
                    "ERROR: \"load/unload\" command is not supported (aborting \"/uld\" option\r\n"
                    "for SCSI id %X LUN %u)\r\n",
                    drive.target_id(), drive.target_lun());
                drive.load_unload_supported = false;
            } else {
                REPORT_FAILURE("ERROR: unable to unload drive at SCSI id %X LUN %u\r\n");
                return finish(drive, -1);
            }
        }
    }

    if (drive.load_unload_supported) {
        scsi.load_unload(0, 0, 1);
        if (scsi.interrupted()) return -1;
        // No medium after the load is not an error: the wait below lasts
        // until an operator inserts one.
        if (scsi.command_failed() && !scsi.sense_is(scsi::sense_key::NOT_READY, scsi::asc::MEDIUM_NOT_PRESENT)) {
            REPORT_FAILURE("ERROR: unable to load drive at SCSI id %X LUN %u\r\n");
            return finish(drive, -1);
        }
        if (wait_for_drive_ready(drive) != 0) return finish(drive, -1);
    }

    if (drive.prevent_allow_supported) {
        scsi.prevent_allow_medium_removal(0);
        if (scsi.interrupted()) return -1;
        if (scsi.command_failed()) {
            REPORT_FAILURE("ERROR: unable to allow medium removal at SCSI id %X LUN %u\r\n");
            return finish(drive, -1);
        }
    }
    return finish(drive, 0);
}

namespace {

// What the drive is waiting for, in words: the standard's name of its
// additional sense code ("medium not present"), else its sense key's.
std::string not_ready_reason(const scsi::Session& scsi) {
    const scsi::SenseFields& sense = scsi.sense();
    std::string text = sense.has_code ? scsi::additional_sense_text(sense.code) : std::string();
    if (text.empty()) return scsi::SENSE_KEY_NAMES[sense.key & 0x0F];
    // In the middle of a sentence, "Medium not present" reads lower case; an
    // abbreviation ("LUN ...") keeps its capitals.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The seconds waited so far, like the megabyte count: on a terminal only,
// overwritten in place.
void show_seconds_waited(std::FILE* console, long long seconds) {
    if (console == nullptr || isatty(fileno(console)) == 0) return;
    std::fprintf(console, "%lld s\r", seconds);
    std::fflush(console);
}

}  // namespace

int wait_for_drive_ready(Drive& drive) {
    scsi::Session& scsi = drive.scsi;
    const auto start = std::chrono::steady_clock::now();
    bool noticed = false;
    for (;;) {
        sleep_milliseconds(READY_POLL_MS);
        scsi.test_unit_ready();
        if (scsi.interrupted()) return -1;
        if (!scsi.command_failed()) return 0;
        if (!still_becoming_ready(scsi)) {
            REPORT_FAILURE("ERROR: failure waiting for drive to become ready at SCSI id %X LUN %u\r\n");
            return -1;
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited < READY_WAIT_NOTICE) continue;
        if (!noticed) {
            REPORT("waiting for the drive at SCSI id %X LUN %u to become ready (%s)\r\n", drive.target_id(),
                   drive.target_lun(), not_ready_reason(scsi).c_str());
            drive.channels.flush_report_files();
            noticed = true;
        }
        show_seconds_waited(drive.channels.console, std::chrono::duration_cast<std::chrono::seconds>(waited).count());
    }
}

void sleep_milliseconds(std::uint32_t milliseconds) {
    while (milliseconds > 0) {
        const std::uint32_t slice = milliseconds < SLEEP_SLICE_MS ? milliseconds : SLEEP_SLICE_MS;
        if (scsi::interrupt_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        milliseconds -= slice;
    }
}

#undef REPORT_FAILURE
#undef REPORT

}  // namespace zv::tape
