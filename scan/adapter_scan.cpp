#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "scsi/identity.h"

namespace zv::scan {

namespace {

constexpr char BANNER_LINE[] = "============================================================================";
static_assert(sizeof(BANNER_LINE) - 1 == 76, "the banner line is 76 characters wide");

// Null when memory for the record runs out: the bus's devices are still listed.
BusSummary* append_summary(std::vector<BusSummary>& summaries, std::uint8_t adapter, std::uint32_t bus,
                           std::uint8_t initiator_id) {
    try {
        summaries.push_back(BusSummary{adapter, bus, initiator_id, 0});
    } catch (const std::exception&) {
        return nullptr;
    }
    return &summaries.back();
}

void print_device_row(unsigned adapter, unsigned bus, const port::InquiryRecord& device) {
    // Vendor, product and revision as they lie in the inquiry bytes 8 to 35,
    // up to a zero byte.
    const scsi::DriveIdentity identity(device.inquiry, sizeof device.inquiry);
    std::printf("  % 3d   % 2d  % 2d % 2d    %s  %s", static_cast<int>(adapter), static_cast<int>(bus),
                static_cast<int>(device.target_id), static_cast<int>(device.lun), device.claimed ? "Yes" : "No ",
                identity.identification().c_str());
    for (int i = 0; i < 8; ++i) std::printf(" %02X", static_cast<unsigned>(device.inquiry[i]));
    std::printf("\n");
}

// A row of the device node table; false when memory for it runs out (the
// device is still listed in the device table).
bool append_node_row(std::vector<NodeRow>& rows, unsigned adapter, std::uint32_t bus,
                     const port::InquiryRecord& device) {
    try {
        NodeRow& row = rows.emplace_back();
        row.address =
            port::ScsiAddress{static_cast<std::uint8_t>(adapter), device.path_id, device.target_id, device.lun};
        row.bus = bus;
        row.peripheral = device.inquiry[0];
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void report_node_failure(port::PortDriver& port, unsigned number, const port::NodeFailure& failure) {
    const std::string prefix = "Error opening " + failure.node + " of adapter " + std::to_string(number) + ": ";
    print_system_error(port, prefix.c_str(), port::error_code(failure.error));
}

// Sends each new row's device the serial number INQUIRY; names the nodes
// those commands could not open that the open of the adapter has not named
// already.
void read_unit_serials(port::PortDriver& port, unsigned number, port::Handle handle, std::vector<NodeRow>& rows,
                       std::size_t first_row) {
    const std::size_t reported = port.node_failures().size();
    for (std::size_t i = first_row; i < rows.size(); ++i) read_unit_serial(port, handle, rows[i]);
    const std::vector<port::NodeFailure>& failures = port.node_failures();
    for (std::size_t i = reported; i < failures.size(); ++i) {
        bool named = false;
        for (std::size_t j = 0; j < i; ++j) named = named || failures[j].node == failures[i].node;
        if (!named) report_node_failure(port, number, failures[i]);
    }
}

// Lists one adapter's devices and records its buses (and, for the node
// table, its devices). Returns -1 when its handle could not be closed.
int scan_adapter(port::PortDriver& port, unsigned number, port::DeviceHandle& handle, port::AdapterInquiry& inquiry,
                 std::vector<BusSummary>& summaries, std::vector<NodeRow>* node_rows) {
    inquiry.buses.clear();
    const port::Result listed = port.get_inquiry_data(handle.get(), inquiry);
    if (!listed.ok()) {
        print_system_error(port, "Error getting inquiry data: ", listed.code());
        return close_adapter(port, handle);
    }
    const std::size_t first_row = node_rows != nullptr ? node_rows->size() : 0;
    for (std::uint32_t bus = 0; bus < inquiry.buses.size(); ++bus) {
        const port::BusInquiry& bus_data = inquiry.buses[bus];
        // Without a summary record the bus's devices are still listed.
        BusSummary* summary = append_summary(summaries, static_cast<std::uint8_t>(number), bus, bus_data.initiator_id);
        for (const port::InquiryRecord& device : bus_data.devices) {
            if (summary != nullptr) ++summary->device_count;
            print_device_row(number, bus, device);
            if (node_rows != nullptr) append_node_row(*node_rows, number, bus, device);
        }
    }
    if (node_rows != nullptr) read_unit_serials(port, number, handle.get(), *node_rows, first_row);
    return close_adapter(port, handle);
}

// An adapter that exists but could not be opened, and the nodes that an
// adapter opened all the same could not take, go to standard error: the user
// learns what to fix instead of missing a device without a word.
void report_unopened_adapter(port::PortDriver& port, unsigned number, std::uint32_t error_code) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "Error opening adapter %u: ", number);
    print_system_error(port, prefix, error_code);
}

void report_unopened_nodes(port::PortDriver& port, unsigned number) {
    for (const port::NodeFailure& failure : port.node_failures()) report_node_failure(port, number, failure);
}

}  // namespace

int close_adapter(port::PortDriver& port, port::DeviceHandle& handle) {
    const port::Result closed = handle.close();
    if (closed.ok()) return 0;
    print_system_error(port, "Error closing device handle: ", closed.code());
    return -1;
}

int run_scan(port::PortDriver& port, const ScanOptions& options) {
    std::printf("\r\n%s", BANNER_LINE);
    std::printf("\r\n\r\n       %s\r\n", SCAN_TITLE);

    std::printf("\n");
    std::printf("Adapter Bus ID LUN Driver Device Identification        Inquiry Header\n");
    std::printf("------- --- -- --- ------ ---------------------------- -----------------------\n");

    std::vector<BusSummary> summaries;
    std::vector<NodeRow> node_rows;
    std::vector<NodeRow>* const rows = options.nodes ? &node_rows : nullptr;
    port::AdapterInquiry inquiry;  // reused, so its vectors keep their capacity
    for (unsigned number = 0; number <= LAST_ADAPTER_NUMBER; ++number) {
        // Shared: the scan's commands must never keep a test from its drive.
        port::Handle raw = port::INVALID_HANDLE;
        const port::Result opened = port.open_adapter_shared(static_cast<std::uint8_t>(number), raw);
        port::DeviceHandle handle = opened.ok() ? port::DeviceHandle(port, raw) : port::DeviceHandle();
        if (!handle) {
            if (opened.kind() == port::ErrorKind::in_use)
                std::printf("Adapter %d is in use by another process.\n", static_cast<int>(number));
            else if (opened.kind() != port::ErrorKind::not_found)
                report_unopened_adapter(port, number, opened.code());
            continue;  // a missing number is passed over silently
        }
        report_unopened_nodes(port, number);
        if (scan_adapter(port, number, handle, inquiry, summaries, rows) != 0) return 1;
    }

    std::printf("\n");
    std::printf("Adapter Bus Number of Devices Initiator ID\n");
    std::printf("------- --- ----------------- ------------\n");
    for (const BusSummary& summary : summaries)
        std::printf("  % 3d   % 2d        % 3d            % 3d\n", static_cast<int>(summary.adapter),
                    static_cast<int>(summary.bus), static_cast<int>(summary.device_count),
                    static_cast<int>(summary.initiator_id));

    if (options.nodes) {
        find_tape_nodes(port, node_rows);
        print_node_table(node_rows);
    }
    return 0;
}

}  // namespace zv::scan
