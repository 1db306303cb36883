// A port driver for the tests of the command layer and the tape operations:
// a device table that discovery finds (adapters and tape devices by number),
// and a script of answers that the commands take in turn, with a record of
// every CDB, open and close.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scsi/port/codes.h"
#include "scsi/port/device_names.h"
#include "scsi/port/port.h"

namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

// How the fake answers one command.
struct Answer {
    int opcode = -1;   // the command it is meant for (another one fails the test); -1: any
    bool sent = true;  // false: the call itself fails with error_code
    std::uint32_t error_code = 0;
    std::uint8_t status = 0;  // SCSI status; 02h comes with sense
    Bytes sense{};
    Bytes data{};                   // data-in bytes, copied into the caller's buffer
    std::int64_t transferred = -1;  // -1: the length asked for
};

// Fixed-format sense with a sense key byte (flags included) and ASC/ASCQ.
inline Bytes fixed_sense(std::uint8_t key_byte, std::uint8_t asc, std::uint8_t ascq) {
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key_byte;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

inline Answer good(std::uint8_t opcode, Bytes data = {}) { return Answer{.opcode = opcode, .data = std::move(data)}; }
inline Answer check(std::uint8_t opcode, std::uint8_t key_byte, std::uint8_t asc = 0, std::uint8_t ascq = 0) {
    return Answer{.opcode = opcode, .status = 0x02, .sense = fixed_sense(key_byte, asc, ascq)};
}

// The opcodes the fixtures script, by the names the command layer uses.
constexpr std::uint8_t OP_TEST_UNIT_READY = scsi::op::TEST_UNIT_READY;
constexpr std::uint8_t OP_REWIND = scsi::op::REWIND;
constexpr std::uint8_t OP_REQUEST_SENSE = scsi::op::REQUEST_SENSE;
constexpr std::uint8_t OP_WRITE_FILEMARKS = scsi::op::WRITE_FILEMARKS_6;
constexpr std::uint8_t OP_SPACE = scsi::op::SPACE_6;
constexpr std::uint8_t OP_LOAD_UNLOAD = scsi::op::LOAD_UNLOAD;
constexpr std::uint8_t OP_PREVENT_ALLOW = scsi::op::PREVENT_ALLOW_MEDIUM_REMOVAL;
constexpr std::uint8_t OP_READ_POSITION = scsi::op::READ_POSITION;
constexpr std::uint8_t OP_LOG_SENSE = scsi::op::LOG_SENSE;

struct SentCommand {
    Bytes cdb;
    port::Direction direction;
    std::uint32_t length;
    std::uint32_t timeout;
    std::uint8_t sense_capacity;
    void* buffer;
    std::uint8_t path_id, target_id, lun;
    Bytes data_out;  // what a short data-out command sent
};

class FakePort : public port::PortDriver {
public:
    // What discovery finds: "\\.\ScsiN:" lists adapters[N], "\\.\TapeN" is
    // the drive at tapes[N]. A name in in_use cannot be opened.
    std::map<int, port::AdapterInquiry> adapters;
    std::map<int, port::ScsiAddress> tapes;
    std::set<std::string> in_use;
    // Each command takes the next answer not yet taken; one beyond them is
    // answered GOOD with no data.
    std::vector<Answer> answers;
    std::size_t answers_taken = 0;
    // The port's own texts for error codes.
    std::map<std::uint32_t, std::string> error_texts;
    // The command (its place in sent) during which SIGINT arrives.
    std::size_t break_during = SIZE_MAX;

    std::vector<SentCommand> sent;
    std::vector<std::string> opened;  // names, in order
    int close_count = 0;
    std::map<port::Handle, std::string> open_handles;

    // One device as an adapter lists it.
    static port::InquiryRecord device(std::uint8_t target, std::uint8_t lun, std::uint8_t type, bool claimed) {
        port::InquiryRecord record;
        record.target_id = target;
        record.lun = lun;
        record.claimed = claimed;
        record.inquiry[0] = type;
        return record;
    }

    // Devices are named as the user sees them ("\\.\Scsi0:", "\\.\Tape3").
    port::Result open_adapter(std::uint8_t number, port::Handle& handle) override {
        return open(false, number, handle);
    }
    port::Result open_tape(std::uint8_t number, port::Handle& handle) override { return open(true, number, handle); }
    port::Result close(port::Handle handle) override {
        ++close_count;
        EXPECT_EQ(open_handles.erase(handle), 1u) << "closing a handle that is not open";
        return {};
    }
    port::Result get_inquiry_data(port::Handle handle, port::AdapterInquiry& data) override {
        data = adapters.at(open_numbers.at(handle));
        return {};
    }
    port::Result get_address(port::Handle handle, port::ScsiAddress& address) override {
        address = tapes.at(open_numbers.at(handle));
        return {};
    }
    port::Result pass_through(port::Handle handle, const port::PassThroughRequest& request,
                              port::SenseArea& sense_area) override {
        EXPECT_EQ(open_handles.count(handle), 1u) << "command sent on a handle that is not open";
        sent.push_back({std::vector<std::uint8_t>(request.cdb, request.cdb + request.cdb_length),
                        request.direction,
                        request.data_length,
                        request.timeout_seconds,
                        request.sense_capacity,
                        request.data_buffer,
                        request.path_id,
                        request.target_id,
                        request.lun,
                        {}});
        if (request.direction == port::Direction::out && request.data_buffer != nullptr &&
            request.data_length <= 4096) {
            const auto* out = static_cast<const std::uint8_t*>(request.data_buffer);
            sent.back().data_out.assign(out, out + request.data_length);
        }
        if (sent.size() - 1 == break_during) std::raise(SIGINT);
        Answer answer;
        if (answers_taken < answers.size()) answer = answers[answers_taken++];
        if (answer.opcode >= 0 && request.cdb_length > 0 && answer.opcode != request.cdb[0]) {
            ADD_FAILURE() << "command " << int(request.cdb[0]) << " got the answer meant for command " << answer.opcode;
        }
        port::Result result;
        if (!answer.sent) {
            result.error = port::error_for_code(answer.error_code);
            return result;
        }
        result.sent = true;
        if (request.data_buffer != nullptr && !answer.data.empty()) {
            const std::size_t moved = std::min<std::size_t>(answer.data.size(), request.data_length);
            std::memcpy(request.data_buffer, answer.data.data(), moved);
        }
        result.moved = answer.transferred >= 0 ? static_cast<std::uint32_t>(answer.transferred) : request.data_length;
        result.scsi_status = answer.status;
        if (!answer.sense.empty()) std::memcpy(sense_area.bytes, answer.sense.data(), answer.sense.size());
        result.sense_length = static_cast<std::uint8_t>(answer.sense.size());
        return result;
    }
    const std::vector<port::NodeFailure>& node_failures() const override { return failures; }
    // A parallel SCSI bus unless a test says otherwise.
    std::uint8_t highest_target_id() const override { return highest_target; }
    std::uint8_t highest_lun() const override { return highest_logical_unit; }
    std::uint8_t highest_target = 15;
    std::uint8_t highest_logical_unit = 7;
    // The node and transfer limit of the path to every device, as the Linux
    // port gives them; none unless a test says otherwise.
    std::string node;
    port::TransferLimit limit;
    std::string device_node(port::Handle, const port::ScsiAddress&) const override { return node; }
    port::TransferLimit transfer_limit(port::Handle handle, const port::ScsiAddress&) override {
        EXPECT_EQ(open_handles.count(handle), 1u) << "limit asked of a handle that is not open";
        return limit;
    }
    std::string error_text(std::uint32_t code) override {
        const auto found = error_texts.find(code);
        return found != error_texts.end() ? found->second : std::string();
    }

    // The opcodes received, and those the answers were meant for.
    Bytes opcodes() const {
        Bytes result;
        for (const SentCommand& command : sent) result.push_back(command.cdb.empty() ? 0xFF : command.cdb[0]);
        return result;
    }
    Bytes scripted_opcodes() const {
        Bytes result;
        for (const Answer& answer : answers) result.push_back(static_cast<std::uint8_t>(answer.opcode));
        return result;
    }

    std::vector<port::NodeFailure> failures;

private:
    port::Result open(bool tape, std::uint8_t number, port::Handle& handle) {
        const std::string text = scsi::device_name(tape, number);
        if (in_use.count(text)) return port::failure(port::ErrorKind::in_use);
        const bool exists = tape ? tapes.count(number) != 0 : adapters.count(number) != 0;
        if (!exists) return port::failure(port::ErrorKind::not_found);
        handle = next_handle++;
        open_handles[handle] = text;
        open_numbers[handle] = number;
        opened.push_back(text);
        return {};
    }

    std::map<port::Handle, int> open_numbers;
    port::Handle next_handle = 100;
};

}  // namespace zv::test
