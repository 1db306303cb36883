// The device node table of "/nodes": for each device, the tape (st) node and
// the generic (sg) node its commands go through, and its unit serial number.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "scsi/cdb.h"
#include "scsi/identity.h"

namespace zv::scan {

namespace {

// Tape device numbers, like adapter numbers, can have holes: every one is tried.
constexpr unsigned LAST_TAPE_NUMBER = 254;

constexpr std::uint8_t VPD_ALLOCATION_LENGTH = 255;
// A short timeout: a device that does not answer an INQUIRY at once is not
// worth holding the whole scan up for.
constexpr std::uint32_t INQUIRY_TIMEOUT_SECONDS = 10;

const char* or_dash(const std::string& text) { return text.empty() ? "-" : text.c_str(); }

}  // namespace

std::string peripheral_type_name(std::uint8_t peripheral) {
    static const char* const NAMES[] = {
        "disk",    "tape", "printer", "processor", "worm", "cd/dvd",    "scanner", "optical",
        "changer", "comm", nullptr,   nullptr,     "raid", "enclosure", "rbc",
    };
    const unsigned type = peripheral & 0x1Fu;
    if (type < sizeof NAMES / sizeof NAMES[0] && NAMES[type] != nullptr) return NAMES[type];
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", type);
    return hex;
}

std::string unit_serial_from_page(const std::uint8_t* page, std::uint32_t moved) {
    // What the device says it sent, at most what came; the serial is ASCII,
    // anything else would upset the terminal.
    const scsi::SerialNumberPage serial(page, moved);
    const bool read = serial.state() == scsi::SerialNumberPage::State::whole ||
                      serial.state() == scsi::SerialNumberPage::State::short_page;
    return read ? scsi::printable(serial.serial().trimmed()) : std::string();
}

void read_unit_serial(port::PortDriver& port, port::Handle adapter, NodeRow& row) {
    // What the system read when it found the device needs no command, so the
    // scan keeps off a device that another process may be about to claim.
    const port::StoredSerialPage stored = port.stored_serial_page(adapter, row.address);
    if (!stored.bytes.empty()) {
        row.serial = unit_serial_from_page(stored.bytes.data(), static_cast<std::uint32_t>(stored.bytes.size()));
        row.generic_node = stored.node;
        return;
    }
    std::uint8_t page[VPD_ALLOCATION_LENGTH] = {};
    port::PassThroughRequest request;
    request.path_id = row.address.bus;
    request.target_id = row.address.target;
    request.lun = row.address.lun;
    // The LUN goes in the request; the CDB carries none.
    const scsi::Cdb cdb = scsi::cdb::inquiry_vpd(0, scsi::vpd::UNIT_SERIAL_NUMBER, VPD_ALLOCATION_LENGTH);
    std::memcpy(request.cdb, cdb.bytes, cdb.length);
    request.cdb_length = cdb.length;
    request.direction = cdb.direction;
    request.data_length = cdb.transfer_length;
    request.data_buffer = page;
    request.timeout_seconds = INQUIRY_TIMEOUT_SECONDS;
    port::SenseArea sense;
    const port::Result result = port.pass_through(adapter, request, sense);
    // A device that refuses the page (CHECK CONDITION) has no serial to show.
    if (result.ok() && result.sent && result.scsi_status == 0)
        row.serial = unit_serial_from_page(page, result.moved > sizeof page ? sizeof page : result.moved);
    row.generic_node = port.device_node(adapter, row.address);
}

void find_tape_nodes(port::PortDriver& port, std::vector<NodeRow>& rows) {
    for (unsigned number = 0; number <= LAST_TAPE_NUMBER; ++number) {
        port::Result opened;
        port::DeviceHandle handle = port::open_tape(port, static_cast<std::uint8_t>(number), opened);
        if (!handle) {
            if (opened.kind() == port::ErrorKind::not_found) continue;
            // A tape device held by another process shows no node in the
            // table; this line says why.
            std::string node = "tape device " + std::to_string(number);
            for (const port::NodeFailure& failure : port.node_failures())
                if (port::error_code(failure.error) == opened.code()) node = failure.node;
            const std::string prefix = "Error opening " + node + ": ";
            print_system_error(port, prefix.c_str(), opened.code());
            continue;
        }
        port::ScsiAddress address;
        if (!port.get_address(handle.get(), address).ok()) continue;
        for (NodeRow& row : rows) {
            if (!row.tape_node.empty() || row.address != address) continue;
            row.tape_node = port.device_node(handle.get(), address);
            break;
        }
    }
}

void print_node_table(const std::vector<NodeRow>& rows) {
    std::printf("\n");
    std::printf("Adapter Bus ID LUN Type      Tape Node    Generic Node Serial Number\n");
    std::printf("------- --- -- --- --------- ------------ ------------ ------------------------\n");
    // The address columns are laid out as in the device table, so the rows
    // of the two tables line up.
    for (const NodeRow& row : rows)
        std::printf("  % 3d   % 2d  % 2d % 2d  %-9s %-12s %-12s %s\n", static_cast<int>(row.address.adapter),
                    static_cast<int>(row.bus), static_cast<int>(row.address.target), static_cast<int>(row.address.lun),
                    peripheral_type_name(row.peripheral).c_str(), or_dash(row.tape_node), or_dash(row.generic_node),
                    or_dash(row.serial));
}

}  // namespace zv::scan
