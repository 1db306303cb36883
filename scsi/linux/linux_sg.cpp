// The Linux SCSI generic implementation of the port driver interface.
//
// Adapter N is SCSI host N; its inquiry data is read from sysfs each time it
// is asked for. The exclusivity that protects a drive is on the device nodes,
// one device at a time, and a node is opened only when the first command
// goes to its device: an adapter handle opens a device's /dev/sgN node with
// O_EXCL then, so another process holding that node makes that device "in
// use" and leaves the other devices of the host free (several drives of one
// host can be tested side by side). Tape device N is /dev/nstN, which st lets
// only one process open; a tape handle opens it at its first command, and
// its address comes from sysfs, so that looking at every tape of the machine
// (discovery, a scan) never holds another process's drive even for a moment.
// Every command is one SG_IO on the node's descriptor.
#include "scsi/linux/linux_sg.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "scsi/linux/linux_sg_codes.h"
#include "scsi/linux/linux_sg_nodes.h"
#include "scsi/linux/linux_sg_sys.h"

namespace zv::port {

namespace {

namespace fs = std::filesystem;

// sysfs shows no initiator id (this_id absent or -1) for most modern
// transports (iSCSI, SAS, FC, USB); 255 can never be a target's id.
constexpr std::uint8_t NO_INITIATOR_ID = 0xFF;

// A VPD page: a 4-byte header and at most 65535 bytes (a two-byte length).
constexpr std::size_t MAX_VPD_PAGE_SIZE = 4 + 0xFFFF;

// Reads up to capacity bytes of a sysfs attribute; -errno when it cannot.
long read_file(const std::string& path, void* buffer, std::size_t capacity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + total, capacity - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return -error;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(total);
}

// A text attribute without its line end; empty when missing.
std::string read_text(const std::string& path) {
    char buffer[256];
    const long n = read_file(path, buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

bool parse_int(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// Copies an identification attribute into its fixed INQUIRY field, padded
// with blanks as the standard pads it.
void put_field(std::uint8_t* field, std::size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::uint8_t clamp_sense_count(unsigned count, unsigned capacity) {
    return static_cast<std::uint8_t>(std::min(count, capacity));
}

Result errno_failure(int error, FailedCall call) {
    Result result;
    result.error = error_for_errno(error, call);
    return result;
}

// The reserved buffer of an sg descriptor: sg copies a command's data through
// it when the data fits, and otherwise allocates and clears pages for that
// command alone. It has the kernel's default size until the port grows it.
struct SgReserve {
    std::uint32_t size = SG_DEF_RESERVED_SIZE;
};

struct SgNode {
    std::uint8_t channel = 0, target = 0, lun = 0;
    int fd = -1;
    std::string path;
    SgReserve reserve;
};

struct OpenObject {
    enum class Kind : std::uint8_t { free, adapter, tape } kind = Kind::free;
    unsigned number = 0;        // host number or tape number
    bool shared = false;        // adapter: its nodes are opened without O_EXCL
    int fd = -1;                // tape: the /dev/nstN descriptor, once a command went out
    int sg_fd = -1;             // tape: its sg node, when st refused SG_IO
    std::string sg_path;        // tape: that node's path
    SgReserve sg_reserve;       // tape: that node's reserved buffer
    std::vector<SgNode> nodes;  // adapter: the sg descriptors opened so far
};

class LinuxSgPort final : public PortDriver {
public:
    LinuxSgPort(std::string sysfs_root, std::string dev_root, DeviceCalls& calls)
        : sysfs_(std::move(sysfs_root)), dev_(std::move(dev_root)), calls_(calls) {}

    ~LinuxSgPort() override {
        for (OpenObject& object : objects_) release(object);
    }

    Result open_adapter(std::uint8_t number, Handle& handle) override { return open_host(number, false, handle); }

    Result open_adapter_shared(std::uint8_t number, Handle& handle) override { return open_host(number, true, handle); }

    Result open_host(std::uint8_t number, bool shared, Handle& handle) {
        failures_.clear();
        handle = INVALID_HANDLE;
        std::error_code ec;
        const bool present = fs::is_directory(sysfs_ + "/class/scsi_host/host" + std::to_string(number), ec);
        if (!present)
            return ec && ec.value() != ENOENT ? errno_failure(ec.value(), FailedCall::open_or_query)
                                              : failure(ErrorKind::not_found);
        OpenObject& object = new_object();
        object.kind = OpenObject::Kind::adapter;
        object.number = number;
        object.shared = shared;
        note_inaccessible_nodes(number);
        handle = handle_of(object);
        return {};
    }

    // Opens nothing: st lets one process at a time open a tape's node, so even
    // a moment's open here would make a run that starts on that drive just
    // then fail "in use". The node is opened by the first command; a node
    // this process may not open at all fails now, as an open would.
    Result open_tape(std::uint8_t number, Handle& handle) override {
        failures_.clear();
        handle = INVALID_HANDLE;
        const std::string path = tape_path(number);
        const int result = calls_.access(path.c_str(), R_OK | W_OK);
        if (result < 0) {
            Result failed = errno_failure(-result, FailedCall::open_or_query);
            note_tape_failure(number, path, failed.error);
            return failed;
        }
        OpenObject& object = new_object();
        object.kind = OpenObject::Kind::tape;
        object.number = number;
        handle = handle_of(object);
        return {};
    }

    Result close(Handle handle) override {
        OpenObject* object = find(handle);
        if (object == nullptr) return failure(ErrorKind::invalid_request, ErrorDetail::invalid_handle);
        const int result = release(*object);
        return result < 0 ? errno_failure(-result, FailedCall::open_or_query) : Result{};
    }

    Result get_inquiry_data(Handle handle, AdapterInquiry& data) override {
        OpenObject* object = find(handle);
        if (object == nullptr) return failure(ErrorKind::invalid_request, ErrorDetail::invalid_handle);
        if (object->kind != OpenObject::Kind::adapter) return failure(ErrorKind::not_supported);
        return list_devices(object->number, data);
    }

    Result get_address(Handle handle, ScsiAddress& address) override {
        OpenObject* object = find(handle);
        if (object == nullptr) return failure(ErrorKind::invalid_request, ErrorDetail::invalid_handle);
        if (object->kind != OpenObject::Kind::tape) return failure(ErrorKind::not_supported);
        return address_of(*object, address);
    }

    Result pass_through(Handle handle, const PassThroughRequest& request, SenseArea& sense) override {
        OpenObject* object = find(handle);
        if (object == nullptr) return failure(ErrorKind::invalid_request, ErrorDetail::invalid_handle);
        // Data without a buffer would reach the kernel as a bad address.
        if (request.cdb_length == 0 || request.cdb_length > sizeof request.cdb ||
            (request.data_length > 0 && request.data_buffer == nullptr))
            return failure(ErrorKind::invalid_request);
        int fd = object->sg_fd >= 0 ? object->sg_fd : object->fd;
        SgReserve* reserve = object->sg_fd >= 0 ? &object->sg_reserve : nullptr;
        if (object->kind == OpenObject::Kind::adapter) {
            Result opened;
            SgNode* node = node_for(*object, request.path_id, request.target_id, request.lun, opened);
            if (node == nullptr) return opened;
            fd = node->fd;
            reserve = &node->reserve;
        } else if (fd < 0) {
            Result opened;
            fd = open_tape_node(*object, opened);
            if (fd < 0) return opened;
        }
        if (reserve != nullptr) grow_reserve(fd, *reserve, request.data_length);

        sg_io_hdr_t header;
        build_header(request, sense, header);
        bool through_st = object->kind == OpenObject::Kind::tape && object->sg_fd < 0;
        int result = calls_.ioctl(fd, SG_IO, &header);
        if (result == -EPERM && through_st) {
            // st passes SG_IO on only for processes with CAP_SYS_RAWIO; sg takes
            // commands from anyone who may open its node for writing. Same
            // device, and this process already owns it through st.
            Result opened;
            object->sg_fd = open_tape_sg_node(*object, opened);
            if (object->sg_fd < 0) return opened;
            grow_reserve(object->sg_fd, object->sg_reserve, request.data_length);
            build_header(request, sense, header);
            through_st = false;
            result = calls_.ioctl(object->sg_fd, SG_IO, &header);
        }
        return finish(result, through_st, header);
    }

    std::string error_text(std::uint32_t error_code) override { return linux_sg_error_text(error_code); }

    const std::vector<NodeFailure>& node_failures() const override { return failures_; }

    std::string device_node(Handle handle, const ScsiAddress& device) const override {
        const OpenObject* object = find(handle);
        if (object == nullptr) return {};
        if (object->kind == OpenObject::Kind::tape)
            return object->sg_fd >= 0 ? object->sg_path : tape_path(object->number);
        const SgNode* node = find_node(*object, device.bus, device.target, device.lun);
        return node != nullptr ? node->path : std::string();
    }

    // The kernel reads the unit serial number page of a device that has
    // one when it finds the device, and shows it as vpd_pg80.
    StoredSerialPage stored_serial_page(Handle handle, const ScsiAddress& device) const override {
        const OpenObject* object = find(handle);
        if (object == nullptr || object->kind != OpenObject::Kind::adapter) return {};
        const std::string dir = device_dir(object->number, device.bus, device.target, device.lun);
        StoredSerialPage stored;
        stored.bytes.resize(MAX_VPD_PAGE_SIZE);
        const long size = read_file(dir + "/vpd_pg80", stored.bytes.data(), stored.bytes.size());
        if (size <= 0) return {};
        stored.bytes.resize(static_cast<std::size_t>(size));
        const std::string name = sg_name(dir);
        std::error_code ec;
        if (!name.empty() && fs::exists(dev_ + "/" + name, ec)) stored.node = dev_ + "/" + name;
        return stored;
    }

    // SG_IO maps the data buffer page by page, one segment per page, and the
    // block layer refuses a request with more segments than the device's
    // queue takes (EINVAL): the queue's segment count, which sg reports, times
    // the page size is what one command can always carry. Neither the sg
    // reserved buffer nor max_sectors_kb limits SG_IO (sg builds a larger
    // buffer, and pass-through requests are held to max_hw_sectors_kb only,
    // which a tape's queue does not show in sysfs).
    TransferLimit transfer_limit(Handle handle, const ScsiAddress& device) override {
        OpenObject* object = find(handle);
        if (object == nullptr) return {};
        int fd = -1;
        std::string path;
        bool own_fd = false;
        if (object->kind == OpenObject::Kind::adapter) {
            if (const SgNode* node = find_node(*object, device.bus, device.target, device.lun)) {
                fd = node->fd;
                path = node->path;
            }
        } else if (object->sg_fd >= 0) {
            fd = object->sg_fd;
            path = object->sg_path;
        } else {
            // st's node does not answer the question; the device's sg node
            // does, opened shared for a moment (st keeps the device).
            path = tape_sg_path(*object);
            if (!path.empty()) {
                fd = calls_.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                own_fd = fd >= 0;
            }
        }
        if (fd < 0) return {};
        int segments = 0;
        const int result = calls_.ioctl(fd, SG_GET_SG_TABLESIZE, &segments);
        if (own_fd) calls_.close(fd);
        const long page_size = sysconf(_SC_PAGESIZE);
        if (result != 0 || segments <= 0 || page_size <= 0) return {};
        TransferLimit limit;
        limit.bytes = static_cast<std::uint64_t>(segments) * static_cast<std::uint64_t>(page_size);
        limit.source = std::to_string(segments) + " segments of " + std::to_string(page_size / 1024) +
                       " KiB, SG_GET_SG_TABLESIZE of " + path;
        return limit;
    }

private:
    // Never /dev/stN: closing that would rewind the tape.
    std::string tape_path(unsigned number) const { return dev_ + "/nst" + std::to_string(number); }

    // The SCSI address of a tape device, as sysfs links it. Only where sysfs
    // does not know the tape is its node asked (SCSI_IOCTL_GET_IDLUN and
    // SCSI_IOCTL_GET_BUS_NUMBER): the open one, or else opened for the moment.
    Result address_of(const OpenObject& object, ScsiAddress& address) {
        if (sysfs_tape_address(object.number, address)) return {};
        int fd = object.fd;
        if (fd < 0) {
            fd = calls_.open(tape_path(object.number).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return errno_failure(-fd, FailedCall::open_or_query);
        }
        int idlun[2] = {0, 0};
        int host = 0;
        int result = calls_.ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun);
        if (result == 0) result = calls_.ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host);
        if (fd != object.fd) calls_.close(fd);
        if (result == 0 && host >= 0 && host <= 255) {
            const auto dev_id = static_cast<std::uint32_t>(idlun[0]);
            address.adapter = static_cast<std::uint8_t>(host);
            address.bus = static_cast<std::uint8_t>(dev_id >> 16);
            address.target = static_cast<std::uint8_t>(dev_id);
            address.lun = static_cast<std::uint8_t>(dev_id >> 8);
            return {};
        }
        return result < 0 ? errno_failure(-result, FailedCall::open_or_query) : failure(ErrorKind::not_found);
    }

    // The address of tape device N as sysfs links it (nstN/device ->
    // H:C:T:L); needs no access to the node.
    bool sysfs_tape_address(unsigned number, ScsiAddress& address) const {
        std::error_code ec;
        const fs::path link =
            fs::read_symlink(sysfs_ + "/class/scsi_tape/nst" + std::to_string(number) + "/device", ec);
        return !ec && parse_scsi_address(link.filename().string(), address);
    }

    // The node of a tape device, opened by its first command. O_NONBLOCK
    // lets an empty or not-ready drive be opened. A node that cannot be
    // opened is not remembered: the next command tries again.
    int open_tape_node(OpenObject& tape, Result& result) {
        const std::string path = tape_path(tape.number);
        const int fd = calls_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            result = errno_failure(-fd, FailedCall::open_or_query);
            note_tape_failure(tape.number, path, result.error);
            return -1;
        }
        tape.fd = fd;
        return fd;
    }

    // A node of tape device N that could not be taken, with the drive behind
    // it where sysfs tells.
    void note_tape_failure(unsigned number, const std::string& path, const PortError& error) {
        ScsiAddress address;
        const bool known = sysfs_tape_address(number, address);
        note_node_failure(path, error, known ? &address : nullptr);
    }

    // A node that exists but could not be opened, for the caller to name.
    void note_node_failure(const std::string& path, const PortError& error, const ScsiAddress* address) {
        if (error.kind == ErrorKind::not_found) return;
        // Every command retries a node it could not take: one entry per node,
        // with the latest reason.
        for (NodeFailure& known : failures_) {
            if (known.node != path) continue;
            known.error = error;
            return;
        }
        NodeFailure failure;
        failure.node = path;
        failure.error = error;
        if (address != nullptr) {
            failure.has_address = true;
            failure.address = *address;
        }
        failures_.push_back(std::move(failure));
    }
    static void build_header(const PassThroughRequest& request, SenseArea& sense, sg_io_hdr_t& header) {
        const std::uint32_t length = request.data_length;
        std::memset(&header, 0, sizeof header);
        header.interface_id = 'S';
        if (length == 0)
            header.dxfer_direction = SG_DXFER_NONE;
        else
            header.dxfer_direction = request.direction == Direction::out ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        header.cmd_len = request.cdb_length;
        header.mx_sb_len = static_cast<unsigned char>(std::min<unsigned>(request.sense_capacity, 255));
        header.dxfer_len = length;
        header.dxferp = length != 0 ? request.data_buffer : nullptr;
        header.cmdp = const_cast<unsigned char*>(request.cdb);
        header.sbp = sense.bytes;
        const std::uint64_t timeout_ms = std::uint64_t{request.timeout_seconds} * 1000u;
        header.timeout = static_cast<unsigned>(std::min<std::uint64_t>(timeout_ms, UINT_MAX));
    }

    // What came back from SG_IO (0 or the negated errno), through st's node
    // or an sg node, as the interface reports it.
    static Result finish(int result, bool through_st, const sg_io_hdr_t& header) {
        const std::uint32_t length = header.dxfer_len;
        if (result < 0) {
            const FailedCall call = length == 0  ? FailedCall::command
                                    : through_st ? FailedCall::st_data_command
                                                 : FailedCall::data_command;
            return errno_failure(-result, call);
        }
        // A transport failure: the command may not have reached the device, so
        // nothing it returned can be trusted. Sense alongside is normal.
        const unsigned driver = header.driver_status & 0x0Fu;
        if (header.host_status != DID_OK || (driver != DRIVER_OK && driver != DRIVER_SENSE)) {
            Result failed = failure(ErrorKind::transport,
                                    header.host_status == DID_RESET ? ErrorDetail::bus_reset : ErrorDetail::none);
            failed.error.host_status = static_cast<std::uint8_t>(header.host_status);
            failed.error.driver_status = static_cast<std::uint8_t>(header.driver_status);
            return failed;
        }
        Result answered;
        answered.sent = true;
        std::uint8_t status = header.status;
        if (status == 0 && header.masked_status != 0) status = static_cast<std::uint8_t>(header.masked_status << 1);
        answered.scsi_status = status;
        if (header.resid <= 0)
            answered.moved = length;
        else if (static_cast<std::uint32_t>(header.resid) >= length)
            answered.moved = 0;
        else
            answered.moved = length - static_cast<std::uint32_t>(header.resid);
        answered.sense_length = clamp_sense_count(header.sb_len_wr, header.mx_sb_len);
        return answered;
    }

    // The path of the sg node of the device behind a tape device; empty
    // when its address or its sg node is unknown.
    std::string tape_sg_path(const OpenObject& tape) {
        ScsiAddress address;
        if (!address_of(tape, address).ok()) return {};
        const std::string name = sg_name(device_dir(address.adapter, address.bus, address.target, address.lun));
        return name.empty() ? std::string() : dev_ + "/" + name;
    }

    // The sg node of the device behind a tape device, opened exclusively.
    // Without one, st's refusal stands.
    int open_tape_sg_node(OpenObject& tape, Result& result) {
        const std::string path = tape_sg_path(tape);
        if (path.empty()) {
            result = errno_failure(EPERM, FailedCall::command);
            return -1;
        }
        const int fd = calls_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (fd < 0) {
            result = errno_failure(-fd, FailedCall::open_or_query);
            note_tape_failure(tape.number, path, result.error);
            return -1;
        }
        tape.sg_path = path;
        return fd;
    }

    // Grows the node's reserved buffer to a transfer that does not fit. The
    // kernel may refuse (EBUSY) or cap it (at the queue's largest transfer,
    // which such a command would exceed anyway): either way the command goes
    // as before, and the size is not asked for again.
    void grow_reserve(int fd, SgReserve& reserve, std::uint32_t length) {
        if (length <= reserve.size) return;
        int size = static_cast<int>(std::min<std::uint32_t>(length, INT_MAX));
        calls_.ioctl(fd, SG_SET_RESERVED_SIZE, &size);
        reserve.size = length;
    }

    OpenObject& new_object() {
        for (OpenObject& object : objects_)
            if (object.kind == OpenObject::Kind::free) return object;
        return objects_.emplace_back();
    }

    Handle handle_of(const OpenObject& object) const { return static_cast<Handle>(&object - objects_.data()) + 1; }

    OpenObject* find(Handle handle) {
        return const_cast<OpenObject*>(static_cast<const LinuxSgPort*>(this)->find(handle));
    }
    const OpenObject* find(Handle handle) const {
        if (handle < 1 || static_cast<std::size_t>(handle) > objects_.size()) return nullptr;
        const OpenObject& object = objects_[static_cast<std::size_t>(handle - 1)];
        return object.kind == OpenObject::Kind::free ? nullptr : &object;
    }

    // Closes every descriptor of the object and frees it; the first failure's
    // negated errno, or 0.
    int release(OpenObject& object) {
        int result = 0;
        if (object.fd >= 0) result = calls_.close(object.fd);
        if (object.sg_fd >= 0) {
            const int r = calls_.close(object.sg_fd);
            if (result == 0) result = r;
        }
        for (const SgNode& node : object.nodes) {
            const int r = calls_.close(node.fd);
            if (result == 0) result = r;
        }
        object.nodes.clear();
        object.fd = -1;
        object.sg_fd = -1;
        object.sg_path.clear();
        object.sg_reserve = SgReserve{};
        object.kind = OpenObject::Kind::free;
        return result;
    }

    std::string device_dir(unsigned host, unsigned channel, unsigned target, unsigned lun) const {
        char name[64];
        std::snprintf(name, sizeof name, "/bus/scsi/devices/%u:%u:%u:%u", host, channel, target, lun);
        return sysfs_ + name;
    }

    // The name of the device's sg node ("sg3"), or empty when it has none.
    static std::string sg_name(const std::string& dir) {
        std::error_code ec;
        for (fs::directory_iterator it(dir + "/scsi_generic", ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.rfind("sg", 0) == 0) return name;
        }
        const fs::path link = fs::read_symlink(dir + "/generic", ec);
        if (!ec) {
            std::string name = link.filename().string();
            if (name.rfind("sg", 0) == 0) return name;
        }
        return {};
    }

    // The sg node an adapter has open for a device, or null.
    static const SgNode* find_node(const OpenObject& adapter, std::uint8_t channel, std::uint8_t target,
                                   std::uint8_t lun) {
        for (const SgNode& node : adapter.nodes)
            if (node.channel == channel && node.target == target && node.lun == lun) return &node;
        return nullptr;
    }
    static SgNode* find_node(OpenObject& adapter, std::uint8_t channel, std::uint8_t target, std::uint8_t lun) {
        return const_cast<SgNode*>(find_node(static_cast<const OpenObject&>(adapter), channel, target, lun));
    }

    // The open sg node of one device of an adapter, opened (claimed) by
    // the first command to the device. A node that cannot be opened is not
    // remembered: the next command tries again, so a drive another process
    // lets go of becomes usable, and the failure is noted for the caller to
    // name.
    SgNode* node_for(OpenObject& adapter, std::uint8_t channel, std::uint8_t target, std::uint8_t lun, Result& result) {
        if (SgNode* open = find_node(adapter, channel, target, lun)) return open;
        const std::string dir = device_dir(adapter.number, channel, target, lun);
        std::error_code ec;
        if (!fs::exists(dir, ec)) {
            result = failure(ErrorKind::not_found);
            return nullptr;
        }
        const std::string name = sg_name(dir);
        if (name.empty()) {
            result = failure(ErrorKind::not_found, ErrorDetail::no_generic_node);
            return nullptr;
        }
        // O_NONBLOCK: a busy node then fails with EBUSY at once instead of
        // waiting for the other process to close it.
        const std::string path = dev_ + "/" + name;
        const int fd = calls_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (adapter.shared ? 0 : O_EXCL));
        if (fd < 0) {
            result = errno_failure(-fd, FailedCall::open_or_query);
            const ScsiAddress address{static_cast<std::uint8_t>(adapter.number), channel, target, lun};
            note_node_failure(path, result.error, &address);
            return nullptr;
        }
        adapter.nodes.push_back({channel, target, lun, fd, path, {}});
        return &adapter.nodes.back();
    }

    void fill_inquiry(const std::string& dir, std::uint8_t (&inquiry)[36]) const {
        std::memset(inquiry, 0, sizeof inquiry);
        if (read_file(dir + "/inquiry", inquiry, sizeof inquiry) > 0) return;
        // Kernels without the inquiry attribute: the standard layout from the
        // parts sysfs does show.
        long value = 0;
        if (parse_int(read_text(dir + "/type"), value)) inquiry[0] = static_cast<std::uint8_t>(value & 0x1F);
        if (parse_int(read_text(dir + "/scsi_level"), value) && value > 0)
            inquiry[2] = static_cast<std::uint8_t>(value >= 2 ? value - 1 : value);
        inquiry[3] = 0x02;  // response data format
        inquiry[4] = 31;    // additional length of the 36-byte standard data
        put_field(inquiry + 8, 8, read_text(dir + "/vendor"));
        put_field(inquiry + 16, 16, read_text(dir + "/model"));
        put_field(inquiry + 32, 4, read_text(dir + "/rev"));
    }

    struct Found {
        Hctl hctl;
        std::string name;
    };

    // The devices of one host that a port can address, in bus, target and LUN
    // order; false with the code when sysfs cannot be read.
    Result devices_of(unsigned host, std::vector<Found>& found) const {
        found.clear();
        std::error_code ec;
        fs::directory_iterator it(sysfs_ + "/bus/scsi/devices", ec);
        if (ec && ec.value() != ENOENT) return errno_failure(ec.value(), FailedCall::open_or_query);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            Hctl hctl;
            std::string name = it->path().filename().string();
            // Channels, targets and LUNs beyond one byte cannot be addressed.
            if (parse_hctl(name, hctl) && hctl.host == host && hctl.channel <= 255 && hctl.target <= 255 &&
                hctl.lun <= 255)
                found.push_back({hctl, std::move(name)});
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            if (a.hctl.channel != b.hctl.channel) return a.hctl.channel < b.hctl.channel;
            if (a.hctl.target != b.hctl.target) return a.hctl.target < b.hctl.target;
            return a.hctl.lun < b.hctl.lun;
        });
        return {};
    }

    static bool is_claimed(const std::string& dir) {
        std::error_code ec;
        // Claimed when an upper-level driver (st, sd, ch, ...) is bound.
        return fs::is_symlink(fs::symlink_status(dir + "/driver", ec));
    }

    // Opening an adapter takes none of its nodes: each is claimed by the
    // first command to its device. The unclaimed tape drives and medium
    // changers (the devices that commands reach through an adapter) whose
    // nodes this process may not open are named now all the same, so that a
    // scan says what to fix without sending anything.
    void note_inaccessible_nodes(unsigned host) {
        AdapterInquiry devices;
        if (!list_devices(host, devices).ok()) return;  // the inquiry data query reports it
        for (const BusInquiry& bus : devices.buses) {
            for (const InquiryRecord& record : bus.devices) {
                const unsigned type = record.inquiry[0] & 0x1Fu;
                if ((type != 0x01 && type != 0x08) || record.claimed) continue;
                const std::string name = sg_name(device_dir(host, record.path_id, record.target_id, record.lun));
                if (name.empty()) continue;
                const std::string path = dev_ + "/" + name;
                const int result = calls_.access(path.c_str(), R_OK | W_OK);
                if (result == 0) continue;
                const ScsiAddress address{static_cast<std::uint8_t>(host), record.path_id, record.target_id,
                                          record.lun};
                note_node_failure(path, error_for_errno(-result, FailedCall::open_or_query), &address);
            }
        }
    }

    Result list_devices(unsigned host, AdapterInquiry& data) {
        std::vector<Found> found;
        const Result listed = devices_of(host, found);
        if (!listed.ok()) return listed;
        const std::string devices = sysfs_ + "/bus/scsi/devices";

        // Every adapter has at least one bus; a bus between two used ones is
        // listed empty.
        unsigned buses = 1;
        for (const Found& f : found) buses = std::max(buses, f.hctl.channel + 1);
        long this_id = -1;
        const std::string host_dir = sysfs_ + "/class/scsi_host/host" + std::to_string(host);
        const bool has_id = parse_int(read_text(host_dir + "/this_id"), this_id) && this_id >= 0 && this_id <= 254;

        data.buses.assign(buses, BusInquiry{});
        for (BusInquiry& bus : data.buses)
            bus.initiator_id = has_id ? static_cast<std::uint8_t>(this_id) : NO_INITIATOR_ID;
        for (const Found& f : found) {
            InquiryRecord record;
            record.path_id = static_cast<std::uint8_t>(f.hctl.channel);
            record.target_id = static_cast<std::uint8_t>(f.hctl.target);
            record.lun = static_cast<std::uint8_t>(f.hctl.lun);
            const std::string dir = devices + "/" + f.name;
            record.claimed = is_claimed(dir);
            fill_inquiry(dir, record.inquiry);
            data.buses[f.hctl.channel].devices.push_back(record);
        }
        return {};
    }

    std::string sysfs_;
    std::string dev_;
    DeviceCalls& calls_;
    std::vector<OpenObject> objects_;
    std::vector<NodeFailure> failures_;
};

}  // namespace

PortError error_for_errno(int error, FailedCall call) {
    PortError result;
    result.system_error = error;
    const bool data_command = call == FailedCall::data_command || call == FailedCall::st_data_command;
    switch (error) {
    case 0: break;
    case ENOENT:
    case ENXIO:
    case ENODEV: result.kind = ErrorKind::not_found; break;
    case EACCES: result.kind = ErrorKind::access_denied; break;
    // EPERM on SG_IO: the kernel's command filter (no CAP_SYS_RAWIO); on open
    // it is a plain permission problem.
    case EPERM:
        result.kind = ErrorKind::access_denied;
        if (call != FailedCall::open_or_query) result.detail = ErrorDetail::command_filter;
        break;
    case EBUSY: result.kind = ErrorKind::in_use; break;
    case EROFS:
        result.kind = ErrorKind::other;
        result.detail = ErrorDetail::write_protect;
        break;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: result.kind = ErrorKind::not_supported; break;
    // The block layer refuses a request beyond the queue's max_sectors or
    // segments with EINVAL, sg one it has no buffers for with ENOMEM; st's
    // SG_IO checks the length against max_hw_sectors first and says EIO.
    case EINVAL:
    case ENOMEM: result.kind = data_command ? ErrorKind::transfer_too_large : ErrorKind::other; break;
    case EIO:
        result.kind = call == FailedCall::st_data_command ? ErrorKind::transfer_too_large : ErrorKind::other;
        break;
    default: result.kind = ErrorKind::other; break;
    }
    return result;
}

namespace {

const char* host_status_name(unsigned status) {
    static const char* const names[] = {"ok",
                                        "no connect",
                                        "bus busy",
                                        "time out",
                                        "bad target",
                                        "abort",
                                        "parity error",
                                        "host error",
                                        "reset",
                                        "bad interrupt",
                                        "passthrough",
                                        "soft error",
                                        "retry",
                                        "requeue",
                                        "transport disrupted",
                                        "transport failfast",
                                        "target failure",
                                        "nexus failure",
                                        "allocation failure",
                                        "medium error",
                                        "transport marginal"};
    return status < sizeof names / sizeof *names ? names[status] : "unknown";
}

}  // namespace

std::string linux_sg_error_text(std::uint32_t code) {
    const ErrorCode* row = find_error_code(code);
    if (row != nullptr && row->text != nullptr) return row->text;
    char text[96];
    if ((code & 0xFFFF0000u) == ERRNO_CODE_BASE) {
        std::snprintf(text, sizeof text, "system error %u: %s", code & 0xFFFFu,
                      std::strerror(static_cast<int>(code & 0xFFFFu)));
        return text;
    }
    if ((code & 0xFFFF0000u) == TRANSPORT_CODE_BASE) {
        const unsigned host = (code >> 8) & 0xFFu;
        const unsigned driver = code & 0xFFu;
        std::snprintf(text, sizeof text, "transport failure: host status %02Xh (%s), driver status %02Xh", host,
                      host_status_name(host), driver);
        return text;
    }
    return {};
}

std::unique_ptr<PortDriver> make_linux_sg_port(const std::string& sysfs_root, const std::string& dev_root,
                                               DeviceCalls& calls) {
    return std::make_unique<LinuxSgPort>(sysfs_root, dev_root, calls);
}

std::unique_ptr<PortDriver> make_linux_sg_port(const std::string& sysfs_root, const std::string& dev_root) {
    return make_linux_sg_port(sysfs_root, dev_root, system_device_calls());
}

}  // namespace zv::port
