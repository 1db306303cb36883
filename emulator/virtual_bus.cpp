// The virtual bus as a port driver: device names, exclusive handles, the
// adapters' inquiry data, tape addresses and command routing.
#include "emulator/virtual_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/description.h"
#include "emulator/device.h"
#include "emulator/tape_drive.h"
#include "frontend/output/input_file.h"

namespace zv::emulator {

namespace {

// Handles are slot indexes in handles_ offset by this value: slot 0 is handle 100, slot 2 is
// handle 102. find() undoes the offset, so any handle below 100 is unknown.
constexpr port::Handle FIRST_HANDLE = 100;

// Owns one device object per described device and a table of open handles. Each handle is bound to
// an adapter or a tape device number. Routing, inquiry and addressing all look things up in the
// description that the constructor copied.
class VirtualBus : public port::PortDriver {
public:
    explicit VirtualBus(BusDescription description);

    port::Result open_adapter(std::uint8_t number, port::Handle& handle) override;
    port::Result open_tape(std::uint8_t number, port::Handle& handle) override;
    port::Result close(port::Handle handle) override;
    port::Result get_inquiry_data(port::Handle adapter, port::AdapterInquiry& data) override;
    port::Result get_address(port::Handle tape, port::ScsiAddress& address) override;
    port::Result pass_through(port::Handle handle, const port::PassThroughRequest& request,
                              port::SenseArea& sense) override;
    std::string error_text(std::uint32_t error_code) override;
    const std::vector<port::NodeFailure>& node_failures() const override { return failures_; }
    // The bus is a parallel SCSI bus: targets 0 to 15, LUNs 0 to 7.
    std::uint8_t highest_target_id() const override { return 15; }
    std::uint8_t highest_lun() const override { return 7; }

private:
    // A handle slot. open is false after a close, and open() may then hand the slot out again, so
    // a closed handle's number can come back for a later open.
    struct OpenHandle {
        bool open = false;
        bool is_tape = false;
        std::uint8_t number = 0;  // adapter or tape device number
        // Stays nullptr for adapter handles. Those route each request by the address it carries.
        Device* tape = nullptr;   // a tape handle's device, found once at open
    };

    const AdapterConfig* adapter(std::uint8_t number) const;
    Device* tape_device(std::uint8_t number) const;
    Device* device_at(std::uint8_t adapter, std::uint8_t bus, std::uint8_t target, std::uint8_t lun) const;
    bool target_exists(std::uint8_t adapter, std::uint8_t bus, std::uint8_t target) const;
    port::Result open(bool is_tape, std::uint8_t number, port::Handle& handle);
    void note_in_use(bool is_tape, std::uint8_t number, const Device* tape);
    OpenHandle* find(port::Handle handle);
    port::Result answer_absent_lun(const port::PassThroughRequest& request, port::SenseArea& sense) const;

    BusDescription description_;
    // Every lookup below scans this list in order and returns the first match, so a duplicate
    // address or tape number resolves to the earlier entry.
    std::vector<std::unique_ptr<Device>> devices_;  // in description order
    std::vector<OpenHandle> handles_;
    // open() clears this at its start and adds at most one entry, so after any open it holds only
    // that open's in-use failure, if there was one.
    std::vector<port::NodeFailure> failures_;
};

// Tape-type entries become TapeDrive emulations; every other type becomes a SimpleDevice.
VirtualBus::VirtualBus(BusDescription description) : description_(std::move(description)) {
    for (const DeviceConfig& config : description_.devices) {
        if (config.type == TYPE_TAPE)
            devices_.push_back(std::make_unique<TapeDrive>(config));
        else
            devices_.push_back(std::make_unique<SimpleDevice>(config));
    }
}

const AdapterConfig* VirtualBus::adapter(std::uint8_t number) const {
    for (const AdapterConfig& a : description_.adapters)
        if (a.number == number) return &a;
    return nullptr;
}

Device* VirtualBus::tape_device(std::uint8_t number) const {
    for (const auto& d : devices_)
        if (d->config().tape_device == number) return d.get();
    return nullptr;
}

Device* VirtualBus::device_at(std::uint8_t adapter, std::uint8_t bus, std::uint8_t target, std::uint8_t lun) const {
    for (const auto& d : devices_) {
        const DeviceConfig& s = d->config();
        if (s.adapter == adapter && s.bus == bus && s.target == target && s.lun == lun) return d.get();
    }
    return nullptr;
}

// Counts any LUN at the target, so pass_through can tell a missing target from a missing LUN.
bool VirtualBus::target_exists(std::uint8_t adapter, std::uint8_t bus, std::uint8_t target) const {
    for (const auto& d : devices_) {
        const DeviceConfig& s = d->config();
        if (s.adapter == adapter && s.bus == bus && s.target == target) return true;
    }
    return false;
}

// An adapter or tape device that exists but cannot be opened: named as the
// description names it, with the drive's address for a tape device.
void VirtualBus::note_in_use(bool is_tape, std::uint8_t number, const Device* tape) {
    port::NodeFailure failure;
    failure.node = (is_tape ? "tape device " : "adapter ") + std::to_string(number);
    failure.error.kind = port::ErrorKind::in_use;
    if (tape != nullptr) {
        const DeviceConfig& s = tape->config();
        failure.has_address = true;
        failure.address = port::ScsiAddress{s.adapter, s.bus, s.target, s.lun};
    }
    failures_.push_back(std::move(failure));
}

port::Result VirtualBus::open_adapter(std::uint8_t number, port::Handle& handle) { return open(false, number, handle); }

port::Result VirtualBus::open_tape(std::uint8_t number, port::Handle& handle) { return open(true, number, handle); }

// Checks in order: the adapter or tape exists, the description does not mark it in use, and no
// open handle already holds it. The handle is set to INVALID_HANDLE first, so every failure leaves
// it invalid.
port::Result VirtualBus::open(bool is_tape, std::uint8_t number, port::Handle& handle) {
    failures_.clear();
    handle = port::INVALID_HANDLE;
    Device* tape = nullptr;
    if (is_tape) {
        tape = tape_device(number);
        if (tape == nullptr) return port::failure(port::ErrorKind::not_found);
        if (tape->config().tape_device_in_use) {
            note_in_use(is_tape, number, tape);
            return port::failure(port::ErrorKind::in_use);
        }
    } else {
        const AdapterConfig* a = adapter(number);
        if (a == nullptr) return port::failure(port::ErrorKind::not_found);
        if (a->in_use) {
            // For an adapter, tape is nullptr, so the failure carries no address.
            note_in_use(is_tape, number, tape);
            return port::failure(port::ErrorKind::in_use);
        }
    }
    // handles_.size() serves as "no free slot yet".
    std::size_t free_slot = handles_.size();
    // The scan keeps going past a free slot, because an open duplicate may sit in a later slot.
    // Example: slot 0 is open for tape 1 and slot 1 is closed, so opening tape 2 reuses slot 1 and
    // returns handle 101.
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        const OpenHandle& h = handles_[i];
        if (h.open && h.is_tape == is_tape && h.number == number) {
            note_in_use(is_tape, number, tape);  // opens are exclusive
            return port::failure(port::ErrorKind::in_use);
        }
        if (!h.open && free_slot == handles_.size()) free_slot = i;
    }
    // free_slot still equals the old size here, so after emplace_back it indexes the new slot.
    if (free_slot == handles_.size()) handles_.emplace_back();
    handles_[free_slot] = OpenHandle{true, is_tape, number, tape};
    handle = FIRST_HANDLE + static_cast<port::Handle>(free_slot);
    return {};
}

// Rejects handles below the offset, past the table's end, or in a closed slot.
VirtualBus::OpenHandle* VirtualBus::find(port::Handle handle) {
    if (handle < FIRST_HANDLE) return nullptr;
    const auto index = static_cast<std::size_t>(handle - FIRST_HANDLE);
    if (index >= handles_.size() || !handles_[index].open) return nullptr;
    return &handles_[index];
}

port::Result VirtualBus::close(port::Handle handle) {
    OpenHandle* h = find(handle);
    if (h == nullptr) return port::failure(port::ErrorKind::invalid_request, port::ErrorDetail::invalid_handle);
    // The slot is freed before the close_fails check, so a configured close failure still releases
    // the handle. A second close of the same handle then fails as invalid.
    h->open = false;
    if (!h->is_tape && adapter(h->number)->close_fails)
        return port::failure(port::ErrorKind::invalid_request, port::ErrorDetail::invalid_handle);
    return {};
}

// Builds one entry per bus of the adapter, indexed by bus number, listing the devices configured
// on that adapter and bus. data is left untouched when the configured inquiry failure fires.
port::Result VirtualBus::get_inquiry_data(port::Handle handle, port::AdapterInquiry& data) {
    const OpenHandle* h = find(handle);
    if (h == nullptr) return port::failure(port::ErrorKind::invalid_request, port::ErrorDetail::invalid_handle);
    if (h->is_tape) return port::failure(port::ErrorKind::not_supported);
    const AdapterConfig* a = adapter(h->number);
    if (a->inquiry_fails) return system_failure(port::ERROR_IO_DEVICE);
    data.buses.clear();
    for (std::size_t b = 0; b < a->buses.size(); ++b) {
        port::BusInquiry bus;
        bus.initiator_id = a->buses[b].initiator;
        for (const auto& d : devices_) {
            const DeviceConfig& s = d->config();
            if (s.adapter != a->number || s.bus != b) continue;
            port::InquiryRecord record;
            record.path_id = s.bus;
            record.target_id = s.target;
            record.lun = s.lun;
            record.claimed = s.claimed;
            build_inquiry(s, record.inquiry);
            bus.devices.push_back(record);
        }
        // Ordered by target, then LUN. Devices at 3/1, 1/0 and 3/0 come out as 1/0, 3/0, 3/1,
        // whatever the description order.
        std::sort(bus.devices.begin(), bus.devices.end(),
                  [](const port::InquiryRecord& x, const port::InquiryRecord& y) {
                      return x.target_id != y.target_id ? x.target_id < y.target_id : x.lun < y.lun;
                  });
        data.buses.push_back(std::move(bus));
    }
    return {};
}

port::Result VirtualBus::get_address(port::Handle handle, port::ScsiAddress& address) {
    const OpenHandle* h = find(handle);
    if (h == nullptr) return port::failure(port::ErrorKind::invalid_request, port::ErrorDetail::invalid_handle);
    // Only tape handles have an address; adapter handles get not_supported.
    if (!h->is_tape) return port::failure(port::ErrorKind::not_supported);
    const DeviceConfig& s = h->tape->config();
    if (s.address_fails) return system_failure(port::ERROR_IO_DEVICE);
    address = port::ScsiAddress{s.adapter, s.bus, s.target, s.lun};
    return {};
}

// A target without the LUN asked for: INQUIRY says "no device here", anything
// else is an illegal request.
port::Result VirtualBus::answer_absent_lun(const port::PassThroughRequest& request, port::SenseArea& sense) const {
    port::Result answered;
    // sent marks that a target answered, even though no logical unit is there.
    answered.sent = true;
    if (request.cdb[0] == scsi::op::INQUIRY) {
        answered.scsi_status = status::GOOD;
        std::uint8_t data[36] = {};
        // Peripheral qualifier 3, device type 1Fh: the standard INQUIRY reply for a LUN that
        // cannot hold a device.
        data[0] = 0x7F;
        data[3] = 0x02;
        // The additional length 31 makes the standard 36-byte INQUIRY data.
        data[4] = 31;
        // The allocation length is big-endian in CDB bytes 3 and 4.
        const std::uint32_t allocation = (std::uint32_t(request.cdb[3]) << 8) | request.cdb[4];
        // The smallest of the data, the allocation and the buffer is copied. Allocation 96 with a
        // 255-byte buffer moves 36; allocation 5 moves 5; allocation 0 moves nothing.
        const std::uint32_t n = std::min({36u, allocation, request.data_length});
        if (n > 0) std::memcpy(request.data_buffer, data, n);
        answered.moved = n;
        return answered;
    }
    answered.scsi_status = status::CHECK_CONDITION;
    // No logical unit: no control mode page to ask for descriptor sense.
    answered.sense_length = put_auto_sense(
        request, sense, Sense{true, sense_key::ILLEGAL_REQUEST, 0, asc::LOGICAL_UNIT_NOT_SUPPORTED, false, 0}, false);
    return answered;
}

port::Result VirtualBus::pass_through(port::Handle handle, const port::PassThroughRequest& request,
                                      port::SenseArea& sense) {
    const OpenHandle* h = find(handle);
    if (h == nullptr) return port::failure(port::ErrorKind::invalid_request, port::ErrorDetail::invalid_handle);
    // CDBs must be 1 to 16 bytes, and a nonzero data length needs a buffer. Requests that fail
    // this never reach a device.
    if (request.cdb_length == 0 || request.cdb_length > 16 ||
        (request.data_length > 0 && request.data_buffer == nullptr))
        return port::failure(port::ErrorKind::invalid_request);
    // The device list is fixed once the bus is built, so a tape handle's
    // device is still the one open() found.
    Device* device = h->is_tape ? h->tape : device_at(h->number, request.path_id, request.target_id, request.lun);
    // A missing target fails without a command being sent. A present target with a missing LUN is
    // answered as a device would answer.
    if (device == nullptr) {
        // No such target: not found, as the Linux port says for an address
        // without a device.
        if (!target_exists(h->number, request.path_id, request.target_id))
            return port::failure(port::ErrorKind::not_found);
        return answer_absent_lun(request, sense);
    }
    return device->execute(request, sense);
}

// The emulated system's messages, as its own programs would show them.
std::string VirtualBus::error_text(std::uint32_t error_code) {
    // Unknown codes, and codes without a system message, give an empty string.
    const port::ErrorCode* row = port::find_error_code(error_code);
    return row != nullptr && row->system_message != nullptr ? row->system_message : "";
}

}  // namespace

// Returns nullptr when the description does not parse, with error as parse_description left it.
std::unique_ptr<port::PortDriver> parse_virtual_bus(const std::string& text, const std::string& name,
                                                    std::string& error) {
    BusDescription description;
    if (!parse_description(text, name, description, error)) return nullptr;
    return std::make_unique<VirtualBus>(std::move(description));
}

std::unique_ptr<port::PortDriver> load_virtual_bus(const std::string& file_name, std::string& error) {
    // Read whole: /dev/zero or a FIFO would never end, and a directory is no
    // empty bus.
    frontend::InputFile file;
    // open_input_file caps the size at MAX_INPUT_FILE_BYTES.
    const frontend::InputFileError refused = frontend::open_input_file(file_name, frontend::MAX_INPUT_FILE_BYTES, file);
    // Opening failures get their own message; every other refusal is worded by refusal_text.
    if (refused == frontend::InputFileError::cannot_open) {
        error = file_name + ": cannot open the file";
        return nullptr;
    }
    if (refused != frontend::InputFileError::none) {
        error = file_name + ": " + frontend::refusal_text(refused);
        return nullptr;
    }
    std::string text;
    const bool read = frontend::read_whole_file(file.get(), text);
    // The file is released before the read result is checked, so it is closed on both paths and
    // stays closed during parsing.
    file.reset();
    if (!read) {
        error = file_name + ": cannot read the file";
        return nullptr;
    }
    return parse_virtual_bus(text, file_name, error);
}

}  // namespace zv::emulator
