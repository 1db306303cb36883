// Block mode: one MODE SELECT before the test, and the drive's own block
// length through MODE SENSE for "/lbsize ms".
#include "tape/drive_mode.h"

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
}  // namespace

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
