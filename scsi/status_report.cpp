// The status block printed after a failed command.
#include <string>

#include "frontend/output/dump.h"
#include "frontend/output/output.h"
#include "scsi/port/port.h"
#include "scsi/sense.h"
#include "scsi/session.h"

namespace zv::scsi {

const char* const SENSE_KEY_NAMES[16] = {"no sense",       "recovered error", "not ready",      "medium error",
                                         "hardware error", "illegal request", "unit attention", "write protect",
                                         "blank check",    "vendor unique",   "copy aborted",   "aborted command",
                                         "equal",          "volume overflow", "miscompare",     "reserved"};

std::string error_code_text(std::uint32_t code, port::PortDriver* port) {
    // The report's own words for its codes; any other code comes from the
    // port driver, which knows what it means and, where there is something
    // to do, says what ("permission denied (run as root ...)", "lower /maxtl").
    const port::ErrorCode* row = port::find_error_code(code);
    if (row != nullptr && row->status_report) return row->text;
    std::string port_text;
    if (port != nullptr) port_text = port->error_text(code);
    if (!port_text.empty()) return port_text;
    return "unknown error";
}

const char* target_status_text(std::uint8_t status) {
    switch (status) {
    case 0x00: return "no error";
    case 0x02: return "check condition";
    case 0x04: return "condition met for pre-fetch SCSI commands";
    case 0x08: return "LUN busy";
    case 0x22: return "command terminated";
    case 0x28: return "queue full";
    default: return "UNKNOWN STATUS!!!";
    }
}

void Session::report_command_status() {
    // A break is not reported: the run only unwinds.
    if (outcome.interrupted) return;
    record_failed_command();
    std::FILE* const console = channels_->console;
    std::FILE* const log = channels_->layer_log_stream;
    static const std::uint8_t no_sense[SENSE_DATA_SIZE] = {};
    const std::uint8_t* const sense_bytes = sense_data != nullptr ? sense_data : no_sense;

    frontend::print_to_streams(console, log, "\r\n");
    frontend::print_to_streams(console, log, "Win32 SRB status . %02X (%s)\r\n",
                               static_cast<unsigned>(outcome.error_code),
                               error_code_text(outcome.error_code, port_).c_str());
    frontend::print_to_streams(console, log, "SRB targ status .. %02X (%s)\r\n",
                               static_cast<unsigned>(outcome.target_status), target_status_text(outcome.target_status));
    frontend::print_to_streams(console, log, "SRB sense key .... %02X (%s)",
                               static_cast<unsigned>(outcome.sense_key_byte),
                               SENSE_KEY_NAMES[outcome.sense_key_byte & 0x0F]);
    // The flags and the valid bit as decoded, from either format; the dump
    // shows the bytes as they came.
    const SenseFields& fields = sense();
    if (fields.filemark()) frontend::print_to_streams(console, log, "; FMK");
    if (fields.end_of_medium()) frontend::print_to_streams(console, log, "; EOM");
    if (fields.incorrect_length()) frontend::print_to_streams(console, log, "; ILI");
    if (fields.information_valid)
        frontend::print_to_streams(console, log, "; true CDB xfer = %lx",
                                   static_cast<unsigned long>(outcome.true_transfer_length));
    frontend::print_to_streams(console, log, "\r\n\r\n");
    frontend::dump_buffer(*channels_, nullptr, sense_bytes, SENSE_DATA_SIZE, 0,
                          static_cast<std::uint32_t>(sense_bytes[7]) + 8);
}

}  // namespace zv::scsi
