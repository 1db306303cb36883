// Device discovery: the accessible device table and the layer's fixed data
// structures.
#include "scsi/session.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frontend/output/output.h"
#include "scsi/port/device_names.h"

namespace zv::scsi {

namespace {

constexpr int HIGHEST_DEVICE_NUMBER = 254;
constexpr std::uint8_t TYPE_SEQUENTIAL_ACCESS = 0x01;
constexpr std::uint8_t TYPE_MEDIUM_CHANGER = 0x08;

// What the port said about the node that made the open just tried fail with
// this code, if anything (an adapter's open may have passed over other nodes
// first).
const port::NodeFailure* reported_failure(const port::PortDriver* port, std::uint32_t error_code) {
    if (port == nullptr) return nullptr;
    for (const port::NodeFailure& failure : port->node_failures())
        if (port::error_code(failure.error) == error_code) return &failure;
    return nullptr;
}

// A zero-filled structure that storage owns; a structure left from an
// earlier initialisation is reused (cleared), so repeating it does not leak.
bool allocate_zeroed(std::uint8_t*& structure, std::unique_ptr<std::uint8_t[]>& storage, std::size_t size) {
    if (structure != nullptr) {
        std::memset(structure, 0, size);
        return true;
    }
    storage.reset(new (std::nothrow) std::uint8_t[size]());
    structure = storage.get();
    return structure != nullptr;
}

}  // namespace

HandleInfo* Session::new_handle_info(bool adapter, std::uint32_t number) {
    HandleInfo* info = add_handle_info();
    if (info == nullptr) return nullptr;
    info->tape = !adapter;
    info->number = static_cast<std::uint8_t>(number);
    return info;
}

// First scan: every sequential-access device and every unclaimed medium
// changer that an adapter lists. Unclaimed devices are reached through the
// adapter's name, claimed ones get a tape device name in the second scan.
int Session::scan_adapters(port::PortDriver& port) {
    port::AdapterInquiry inquiry;
    // Every number is tried: adapter numbers keep growing with hot-plug and
    // iSCSI logins, so a missing one says nothing about the ones above it.
    for (int n = 0; n <= HIGHEST_DEVICE_NUMBER; ++n) {
        port::Result opened;
        port::DeviceHandle handle = port::open_adapter(port, static_cast<std::uint8_t>(n), opened);
        if (!handle) {  // missing or held by another process
            if (opened.kind() != port::ErrorKind::not_found) {
                const std::uint32_t error_code = opened.code();
                const port::NodeFailure* failure = reported_failure(&port, error_code);
                UnopenedDevice& unopened = unopened_devices.emplace_back();
                unopened.whole_adapter = true;
                unopened.address.adapter = static_cast<std::uint8_t>(n);
                unopened.error_code = error_code;
                unopened.node = failure != nullptr ? failure->node : device_name(false, static_cast<std::uint8_t>(n));
            }
            continue;
        }

        inquiry.buses.clear();
        const bool listed = port.get_inquiry_data(handle.get(), inquiry).ok();
        handle.close();
        if (!listed) continue;

        HandleInfo* adapter_info = nullptr;
        for (const port::BusInquiry& bus : inquiry.buses) {
            for (const port::InquiryRecord& record : bus.devices) {
                const std::uint8_t type = record.inquiry[0] & 0x1F;
                const bool registrable =
                    type == TYPE_SEQUENTIAL_ACCESS || (type == TYPE_MEDIUM_CHANGER && !record.claimed);
                if (!registrable) continue;
                AccessibleDevice* device = add_accessible_device();
                if (device == nullptr) {
                    report_message("ERROR: cannot allocate accessible device table\r\n");
                    return -1;
                }
                device->adapter = static_cast<std::uint8_t>(n);
                device->bus = record.path_id;
                device->tid = record.target_id;
                device->lun = record.lun;
                if (!record.claimed) {
                    if (adapter_info == nullptr) {
                        adapter_info = new_handle_info(true, static_cast<std::uint32_t>(n));
                        if (adapter_info == nullptr) return -1;
                    }
                    device->handle_info = adapter_info;
                }
            }
        }
    }
    return 0;
}

// Second scan: each tape device is attached to the claimed entry at its address.
int Session::scan_tapes(port::PortDriver& port) {
    // Tape numbers can have holes after a drive is removed: try every one.
    for (int t = 0; t <= HIGHEST_DEVICE_NUMBER; ++t) {
        port::Result opened;
        port::DeviceHandle handle = port::open_tape(port, static_cast<std::uint8_t>(t), opened);
        if (!handle) {
            // Only a port that can tell the drive behind the device without
            // opening it lets start-up name it for that drive.
            const std::uint32_t error_code = opened.code();
            const port::NodeFailure* failure = reported_failure(&port, error_code);
            if (opened.kind() != port::ErrorKind::not_found && failure != nullptr && failure->has_address)
                unopened_devices.push_back({false, failure->address, error_code, failure->node});
            continue;
        }

        port::ScsiAddress address;
        const bool addressed = port.get_address(handle.get(), address).ok();
        handle.close();
        if (!addressed) continue;

        for (std::uint32_t i = 0; i < device_count; ++i) {
            AccessibleDevice& device = devices_[i];
            if (device.handle_info != nullptr || device.adapter != address.adapter || device.bus != address.bus ||
                device.tid != address.target || device.lun != address.lun)
                continue;
            device.handle_info = new_handle_info(false, static_cast<std::uint32_t>(t));
            if (device.handle_info == nullptr) return -1;
            break;
        }
    }
    return 0;
}

int Session::allocate_data_structures() {
    if (!allocate_zeroed(sense_data, structure_storage[0], SENSE_DATA_SIZE)) {
        report_message("ERROR: cannot allocate request sense data structures\r\n");
        return -1;
    }
    if (!allocate_zeroed(inquiry_data, structure_storage[1], INQUIRY_DATA_SIZE)) {
        report_message("ERROR: cannot allocate inquiry data structure\r\n");
        return -1;
    }
    if (!allocate_zeroed(mode_data, structure_storage[2], MODE_DATA_SIZE)) {
        report_message("ERROR: cannot allocate mode select/sense data structures\r\n");
        return -1;
    }
    return 0;
}

int Session::scan_devices() {
    release_device_table();
    unopened_devices.clear();
    // Without a port nothing is reachable; start-up reports the target.
    if (port_ == nullptr) return 0;
    if (scan_adapters(*port_) != 0) return -1;
    return scan_tapes(*port_);
}

bool Session::why_target_is_unreachable(std::string& node, std::uint32_t& error_code) const {
    const port::ScsiAddress& target = current_target;
    const std::uint32_t code = outcome.error_code;
    if (code != port::ERROR_NONE && code != port::ERROR_NOT_FOUND) {
        // The target's entry is there, but its handle did not open.
        for (std::uint32_t i = 0; i < device_count; ++i) {
            const AccessibleDevice& device = devices_[i];
            if (device.handle_info == nullptr || !at_address(device, target)) continue;
            const port::NodeFailure* failure = reported_failure(port_, code);
            node =
                failure != nullptr ? failure->node : device_name(device.handle_info->tape, device.handle_info->number);
            error_code = code;
            return true;
        }
        return false;
    }
    for (const UnopenedDevice& unopened : unopened_devices) {
        const port::ScsiAddress& a = unopened.address;
        if (a.adapter != target.adapter) continue;
        if (!unopened.whole_adapter && (a.bus != target.bus || a.target != target.target || a.lun != target.lun))
            continue;
        node = unopened.node;
        error_code = unopened.error_code;
        return true;
    }
    return false;
}

int Session::initialize(Breaks breaks) {
    if (allocate_data_structures() != 0) return -1;
    if (scan_devices() != 0) return -1;
    if (breaks == Breaks::caught) begin_break_handling();
    return 0;
}

}  // namespace zv::scsi
