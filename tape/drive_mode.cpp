// Block mode: one MODE SELECT before the test, and the drive's own block
// length through MODE SENSE for "/lbsize ms".
#include "tape/drive_mode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/output/output.h"
#include "scsi/cdb.h"
#include "scsi/session.h"
#include "tape/drive.h"
#include "tape/health.h"
#include "tape/settings.h"

namespace zv::tape {

namespace {
constexpr std::uint8_t MODE_PARAMETER_LIST_LENGTH = 12;  // header and one block descriptor
constexpr std::uint8_t BLOCK_DESCRIPTOR_ONLY = 0x00;     // MODE SENSE of no mode page

// ILLEGAL REQUEST, INVALID FIELD IN CDB (5h, 24h/00h).
bool invalid_field_in_cdb(const scsi::Session& scsi) {
    return scsi.sense_is(scsi::sense_key::ILLEGAL_REQUEST, scsi::asc::INVALID_FIELD_IN_CDB);
}

// The allocation length of MODE SENSE of page 0Fh: the header, a block
// descriptor and the page (16 bytes) fit many times over.
constexpr std::uint8_t COMPRESSION_SENSE_LENGTH = 0xFF;

const char* on_off(bool enabled) { return enabled ? "on" : "off"; }

// What the drive answered to the last command, for a one-line message:
// "Illegal Request, Invalid field in cdb (5h, 24h/00h)".
std::string answer_text(const scsi::Session& scsi) {
    const scsi::CommandOutcome& outcome = scsi.last_outcome();
    char text[160];
    if (outcome.srb_status != scsi::SRB_OK) {
        return "nothing (" + scsi::error_code_text(outcome.error_code, scsi.port()) + ")";
    }
    const scsi::SenseFields& sense = scsi.sense();
    if (!sense.has_key) {
        std::snprintf(text, sizeof text, "status %02Xh (%s)", static_cast<unsigned>(outcome.target_status),
                      scsi::target_status_text(outcome.target_status));
        return text;
    }
    std::string described = scsi::sense_key_text(sense.key);
    if (sense.has_code) {
        const std::string code = scsi::additional_sense_text(sense.code);
        if (!code.empty()) described += ", " + code;
        std::snprintf(text, sizeof text, " (%Xh, %02Xh/%02Xh)", static_cast<unsigned>(sense.key),
                      static_cast<unsigned>(sense.code.asc), static_cast<unsigned>(sense.code.ascq));
    } else {
        std::snprintf(text, sizeof text, " (%Xh)", static_cast<unsigned>(sense.key));
    }
    return described + text;
}

// "ERROR: the drive at SCSI id 2 LUN 0 " and what: one line.
void compression_error(Drive& drive, const std::string& what) {
    frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                               "ERROR: the drive at SCSI id %X LUN %u %s\r\n", drive.target_id(), drive.target_lun(),
                               what.c_str());
    drive.channels.flush_report_files();
}

// MODE SENSE of page 0Fh: the page's bytes, whole, or null (with why in
// answer) when the command failed or the page is not all there.
const std::uint8_t* sense_compression_page(Drive& drive, port::ModeParameters& list, std::size_t& length,
                                           std::string& answer) {
    const scsi::CommandOutcome outcome = drive.scsi.mode_sense(COMPRESSION_PAGE, COMPRESSION_SENSE_LENGTH, list);
    if (outcome.failed()) {
        if (!outcome.interrupted) answer = answer_text(drive.scsi);
        return nullptr;
    }
    const std::uint8_t* page = list.page(COMPRESSION_PAGE, length);
    // DCE and DCC are in byte 2. A page cut short by the list is none (the
    // list finds only whole pages), so what is sent back is what came.
    if (page == nullptr || length < 4) {
        answer = page == nullptr ? "without it" : "a short page";
        return nullptr;
    }
    return page;
}

// The list MODE SELECT sends back: the page alone, as the drive returned it
// but for the PS bit; the mode data length is left 0 (the encoder's), the
// medium type 0 and the write-protect bit, which MODE SELECT does not set,
// clear; buffered mode and speed stay as the drive has them.
port::ModeParameters select_list(const port::ModeParameters& sensed, const std::uint8_t* page, std::size_t length) {
    port::ModeParameters list;
    list.medium_type = 0;
    list.device_specific = static_cast<std::uint8_t>(sensed.device_specific & 0x7F);
    list.has_block_descriptor = false;
    std::memcpy(list.pages, page, length);
    list.pages[0] = static_cast<std::uint8_t>(list.pages[0] & 0x7F);
    list.pages_length = length;
    return list;
}
}  // namespace

int set_compression(Drive& drive, bool enable, CompressionRestore& restore) {
    scsi::Session& scsi = drive.scsi;
    const char* wanted = on_off(enable);
    port::ModeParameters sensed;
    std::size_t length = 0;
    std::string answer;
    const std::uint8_t* page = sense_compression_page(drive, sensed, length, answer);
    if (scsi.interrupted()) return -1;
    if (page == nullptr) {
        if (scsi.command_failed()) scsi.record_failed_command();
        compression_error(drive, "has no data compression mode page (0Fh): MODE SENSE answered " + answer);
        return -1;
    }
    const bool enabled_before = (page[2] & COMPRESSION_DCE) != 0;
    if (enable && (page[2] & COMPRESSION_DCC) == 0) {
        compression_error(drive, "cannot compress data: its data compression mode page (0Fh) has DCC 0");
        return -1;
    }
    // A drive that has it so already is left alone: nothing to change or put
    // back, and some drives refuse any MODE SELECT of the page.
    if (enabled_before == enable) {
        frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                                   "keeping data compression %s (the drive has it %s)\r\n", wanted, wanted);
        drive.channels.flush_report_files();
        return 0;
    }
    frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                               "setting data compression %s (the drive had it %s)\r\n", wanted, on_off(enabled_before));

    restore.list = select_list(sensed, page, length);
    restore.enabled_before = enabled_before;
    port::ModeParameters change = restore.list;
    change.pages[2] =
        static_cast<std::uint8_t>(enable ? change.pages[2] | COMPRESSION_DCE : change.pages[2] & ~COMPRESSION_DCE);
    const scsi::CommandOutcome selected = scsi.mode_select(change, true);
    // Whatever a break cut short may have taken effect; a refusal changed nothing.
    restore.pending = !selected.failed() || selected.interrupted;
    if (selected.interrupted) return -1;
    if (selected.failed()) {
        scsi.record_failed_command();
        compression_error(
            drive, std::string("refused data compression ") + wanted + ": MODE SELECT answered " + answer_text(scsi));
        return -1;
    }

    port::ModeParameters checked;
    page = sense_compression_page(drive, checked, length, answer);
    if (scsi.interrupted()) return -1;
    if (page == nullptr) {
        if (scsi.command_failed()) scsi.record_failed_command();
        compression_error(drive, std::string("did not show data compression ") + wanted +
                                     ": MODE SENSE after MODE SELECT answered " + answer);
        return -1;
    }
    if (((page[2] & COMPRESSION_DCE) != 0) != enable) {
        compression_error(drive, std::string("did not keep data compression ") + wanted +
                                     ": MODE SENSE after MODE SELECT reads it " + on_off(!enable));
        return -1;
    }
    drive.channels.flush_report_files();
    return 0;
}

void restore_compression(Drive& drive, CompressionRestore& restore) {
    if (!restore.pending) return;
    restore.pending = false;
    scsi::Session& scsi = drive.scsi;
    const char* before = on_off(restore.enabled_before);
    frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                               "restoring the drive's data compression (%s)\r\n", before);
    const scsi::Session::CleanUpCommands clean_up(scsi);
    if (scsi.mode_select(restore.list, true).failed()) {
        frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                                   "WARNING: the drive at SCSI id %X LUN %u did not take data compression %s back: "
                                   "MODE SELECT answered %s\r\n",
                                   drive.target_id(), drive.target_lun(), before, answer_text(scsi).c_str());
    }
    drive.channels.flush_report_files();
}

int set_block_mode(Drive& drive, const CommandTransfer& transfer) {
    const frontend::OutputChannels& channels = drive.channels;
    const frontend::TestSettings& settings = drive.settings;
    scsi::Session& scsi = drive.scsi;
    const std::uint32_t block_size = transfer.block_size;
    frontend::print_to_streams(channels.console, channels.output_file,
                               "setting block mode (density code = 0x%X; logical block size = 0x%lX)\r\n",
                               static_cast<unsigned>(settings.density_code), static_cast<unsigned long>(block_size));
    frontend::print_to_streams(channels.console, channels.output_file,
                               "setting maximum transfer lengths (write/read CDB = 0x%lX; data = 0x%lX)\r\n",
                               static_cast<unsigned long>(transfer.blocks_per_command),
                               static_cast<unsigned long>(transfer.length));

    port::ModeParameters list;
    list.device_specific = 0x10;  // buffered mode 1, default speed
    list.has_block_descriptor = true;
    list.density_code = settings.density_code;
    list.block_length = block_size;

    scsi.mode_select(list);
    if (scsi.interrupted()) return -1;
    // A drive that insists on standard page format refuses PF=0 as an invalid
    // field in the CDB even with no page after the block descriptor; the same
    // list is then sent again with PF set, and that answer is the one judged.
    if (scsi.command_failed() && invalid_field_in_cdb(scsi)) scsi.mode_select(list, true);
    if (scsi.interrupted()) return -1;

    int result = 0;
    if (scsi.command_failed()) {
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "ERROR: unable to \"mode select\" requested block mode at SCSI id %X LUN %u\r\n",
                                   static_cast<unsigned>(settings.target_id), static_cast<unsigned>(settings.lun));
        scsi.report_command_status();
        result = -1;
    }
    drive.channels.flush_report_files();
    return result;
}

int check_variable_block_limit(Drive& drive, std::uint32_t block_size, std::uint32_t max_transfer_length) {
    if (block_size != 0) return 0;
    std::uint8_t limits[scsi::cdb::READ_BLOCK_LIMITS_SIZE];
    const scsi::CommandOutcome answer = drive.scsi.read_block_limits(limits);
    if (answer.interrupted) return -1;
    if (answer.failed()) return 0;
    // Only a whole answer gives a limit: the zeros of a short one are no data.
    const std::uint32_t moved = answer.moved_within(sizeof limits);
    std::uint32_t largest = 0;
    std::uint16_t smallest = 0;
    std::string malformed;
    if (parse_block_limits(limits, moved, largest, smallest, malformed) != PieceState::read) return 0;
    if (largest == 0 || max_transfer_length <= largest) return 0;
    frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                               "ERROR: \"/maxtl\" 0x%lX is more than the drive's largest block in variable\r\n"
                               "block mode (0x%lX bytes, from READ BLOCK LIMITS): use \"/maxtl 0x%lX\" or less\r\n",
                               static_cast<unsigned long>(max_transfer_length), static_cast<unsigned long>(largest),
                               static_cast<unsigned long>(largest));
    drive.channels.flush_report_files();
    return -1;
}

int check_path_transfer_limit(Drive& drive, std::uint32_t block_size, std::uint32_t max_transfer_length) {
    const port::TransferLimit limit = drive.scsi.transfer_limit();
    if (limit.bytes == 0 || max_transfer_length <= limit.bytes) return 0;
    // In fixed block mode a command carries whole blocks.
    std::uint64_t usable = limit.bytes;
    if (block_size != 0 && usable >= block_size) usable -= usable % block_size;
    std::string node = drive.scsi.device_node();
    if (node.empty()) node = "the drive's path";
    frontend::print_to_streams(drive.channels.console, drive.channels.output_file,
                               "ERROR: \"/maxtl\" 0x%lX is more than one command can carry through %s\r\n"
                               "(0x%llX bytes: %s): use \"/maxtl 0x%llX\" or less\r\n",
                               static_cast<unsigned long>(max_transfer_length), node.c_str(),
                               static_cast<unsigned long long>(limit.bytes), limit.source.c_str(),
                               static_cast<unsigned long long>(usable));
    drive.channels.flush_report_files();
    return -1;
}

int read_block_size(Drive& drive, std::uint32_t max_transfer_length, std::uint32_t& block_size) {
    const frontend::OutputChannels& channels = drive.channels;
    const frontend::TestSettings& settings = drive.settings;
    scsi::Session& scsi = drive.scsi;
    port::ModeParameters list;
    const scsi::CommandOutcome answer = scsi.mode_sense(BLOCK_DESCRIPTOR_ONLY, MODE_PARAMETER_LIST_LENGTH, list);
    if (answer.interrupted) return -1;
    if (answer.failed()) {
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "ERROR: unable to \"mode sense\" block mode at SCSI id %X LUN %u\r\n",
                                   static_cast<unsigned>(settings.target_id), static_cast<unsigned>(settings.lun));
        scsi.report_command_status();
        return -1;
    }
    // Block length of the block descriptor; a header alone, or a descriptor
    // that did not arrive whole, leaves it 0 (variable block mode).
    block_size = list.block_length;
    if (block_size > max_transfer_length) {
        frontend::print_to_streams(channels.console, channels.output_file,
                                   "ERROR: logical block size cannot be greater than maximum write/read data\n"
                                   "transfer length\n");
        return -1;
    }
    return 0;
}

}  // namespace zv::tape
