// The adapter scan program: lists every device that the host adapters report
// and one summary row per bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scsi/port/port.h"

namespace zv::scan {

// One bus of an adapter whose inquiry data was read, in discovery order.
struct BusSummary {
    std::uint8_t adapter = 0;
    std::uint32_t bus = 0;
    std::uint8_t initiator_id = 0;
    std::uint8_t device_count = 0;
};

// What the command line asked for besides the two tables.
struct ScanOptions {
    bool nodes = false;  // "/nodes": the device node table
};

// One row of the device node table: a device of the device table, the nodes
// its commands go through and its unit serial number ("" where none).
struct NodeRow {
    port::ScsiAddress address;    // where commands go: adapter, path id, target, LUN
    std::uint32_t bus = 0;        // as the device table shows it
    std::uint8_t peripheral = 0;  // INQUIRY byte 0
    std::string tape_node;
    std::string generic_node;
    std::string serial;
};

// Adapter numbers tried: 0 to LAST_ADAPTER_NUMBER, every one of them (a gap
// does not end the scan, and the one-byte number never wraps).
constexpr unsigned LAST_ADAPTER_NUMBER = 254;

// The program's title: in the scan's heading, the help screen and --version.
constexpr const char* SCAN_TITLE = "-- ZENTROVA SCSI HOST ADAPTER SCAN PROGRAM V1.00 (Win32) --";

// Writes prefix (when not null) and the port's text for code to stderr, or
// "Error code %d\n" when the port has no text for it.
void print_system_error(port::PortDriver& port, const char* prefix, std::uint32_t code);

// Closes an adapter handle; on failure reports it and returns -1 (the caller
// ends the program with status 1).
int close_adapter(port::PortDriver& port, port::DeviceHandle& handle);

// Prints the banner, the device table and the bus summary through the port,
// and with options.nodes the device node table. Returns the exit status: 0,
// or 1 when a handle could not be closed.
int run_scan(port::PortDriver& port, const ScanOptions& options = {});

// The short name of a peripheral device type (INQUIRY byte 0, bits 4-0):
// "tape", "disk", "changer" ..., or the type in hexadecimal ("1Fh").
std::string peripheral_type_name(std::uint8_t peripheral);

// The unit serial number in a VPD page 80h of which moved bytes arrived:
// printable, without the blanks around it; empty when the data is not that
// page or holds no serial.
std::string unit_serial_from_page(const std::uint8_t* page, std::uint32_t moved);

// The unit serial number of the device of row and its generic node: as the
// port keeps them where it does, else asked of the device through the
// adapter handle, with the node the command went through.
void read_unit_serial(port::PortDriver& port, port::Handle adapter, NodeRow& row);

// Opens tape devices 0 to 254 (a port may take none of the drives for that)
// and notes each one's node in the row of its device; a tape device that
// exists but cannot be opened is named on standard error.
void find_tape_nodes(port::PortDriver& port, std::vector<NodeRow>& rows);

// The device node table: heading, rule and one row per device.
void print_node_table(const std::vector<NodeRow>& rows);

}  // namespace zv::scan
