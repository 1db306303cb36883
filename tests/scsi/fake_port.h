// A scripted port driver for the command layer's tests: adapters and tape
// devices by number, a queue of answers, and a record of every CDB, open and
// close.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/output.h"
#include "scsi/device_names.h"
#include "scsi/discovery.h"
#include "scsi/layer.h"
#include "scsi/port.h"
#include "stream_text.h"

namespace zv::test {

// One scripted reply to pass_through. A default Answer, used when the queue is empty, succeeds
// with status 0, no sense and the full asked length moved.
struct Answer {
    bool sent = true;  // false: the call itself fails with error_code
    std::uint32_t error_code = 0;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> sense{};
    std::vector<std::uint8_t> data{};  // copied into the caller's buffer
    std::int64_t transferred = -1;     // -1: the length asked for
};

// A copy of each pass-through request as it arrived. The CDB bytes are copied, but the data buffer
// is recorded only as an address.
struct SentCommand {
    std::vector<std::uint8_t> cdb;
    port::Direction direction;
    std::uint32_t length;
    std::uint32_t timeout;
    std::uint8_t sense_capacity;
    void* buffer;
    std::uint8_t path_id, target_id, lun;
};

class FakePort : public port::PortDriver {
public:
    // Keyed by adapter number; open_adapter succeeds only for listed numbers, and get_inquiry_data
    // returns the entry behind an open handle.
    std::map<int, port::AdapterInquiry> adapters;
    // Keyed by tape device number, each with the address get_address reports for it.
    std::map<int, port::ScsiAddress> tapes;
    // Device names, as scsi::device_name builds them, that open refuses as in use.
    std::set<std::string> in_use;
    std::deque<Answer> answers;
    std::vector<SentCommand> sent;
    std::vector<std::string> opened;  // names, in order
    int close_count = 0;
    // Handles open at the moment, with their names. close removes one, and pass_through requires
    // the handle to be here.
    std::map<port::Handle, std::string> open_handles;

    // Devices are named as the user sees them ("\\.\Scsi0:", "\\.\Tape3").
    port::Result open_adapter(std::uint8_t number, port::Handle& handle) override {
        return open(false, number, handle);
    }
    port::Result open_tape(std::uint8_t number, port::Handle& handle) override { return open(true, number, handle); }
    port::Result close(port::Handle handle) override {
        // Counted even for a handle that was not open, so close_count tallies calls.
        ++close_count;
        EXPECT_EQ(open_handles.erase(handle), 1u) << "closing a handle that is not open";
        return {};
    }
    port::Result get_inquiry_data(port::Handle handle, port::AdapterInquiry& data) override {
        // std::map::at throws for a handle never opened, or for an adapter number missing from
        // adapters.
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
        // The command is recorded before the answer is taken, so a call that fails still appears
        // in sent.
        sent.push_back({std::vector<std::uint8_t>(request.cdb, request.cdb + request.cdb_length), request.direction,
                        request.data_length, request.timeout_seconds, request.sense_capacity, request.data_buffer,
                        request.path_id, request.target_id, request.lun});
        Answer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        port::Result result;
        if (!answer.sent) {
            // A failing call sets only the error; sent stays false and no data or sense is copied.
            result.error = port::error_for_code(answer.error_code);
            return result;
        }
        result.sent = true;
        // All scripted data is copied from the buffer's start regardless of transferred, so an
        // answer can fill more bytes than it reports as moved.
        if (!answer.data.empty()) std::memcpy(request.data_buffer, answer.data.data(), answer.data.size());
        result.moved = answer.transferred >= 0 ? static_cast<std::uint32_t>(answer.transferred) : request.data_length;
        result.scsi_status = answer.status;
        if (!answer.sense.empty()) std::memcpy(sense_area.bytes, answer.sense.data(), answer.sense.size());
        // The sense length is the scripted sense size narrowed to one byte.
        result.sense_length = static_cast<std::uint8_t>(answer.sense.size());
        return result;
    }
    const std::vector<port::NodeFailure>& node_failures() const override { return failures; }
    std::string error_text(std::uint32_t) override { return {}; }

    // One adapter device on bus 0.
    static port::InquiryRecord device(std::uint8_t target, std::uint8_t lun, std::uint8_t type, bool claimed) {
        // Only inquiry byte 0, the type given, is set; the rest of the record keeps its defaults.
        port::InquiryRecord record;
        record.target_id = target;
        record.lun = lun;
        record.claimed = claimed;
        record.inquiry[0] = type;
        return record;
    }

    std::vector<port::NodeFailure> failures;

private:
    port::Result open(bool tape, std::uint8_t number, port::Handle& handle) {
        const std::string text = scsi::device_name(tape, number);
        // The in-use check comes before the existence check, so a listed name fails as in use even
        // when no such device exists.
        if (in_use.count(text)) return port::failure(port::ErrorKind::in_use);
        const bool exists = tape ? tapes.count(number) != 0 : adapters.count(number) != 0;
        if (!exists) return port::failure(port::ErrorKind::not_found);
        // Handles count up from 100 and are never reused, so a stale handle cannot match a newer
        // open.
        handle = next_handle++;
        open_handles[handle] = text;
        open_numbers[handle] = number;
        opened.push_back(text);
        return {};
    }

    std::map<port::Handle, int> open_numbers;
    port::Handle next_handle = 100;
};

// Fresh layer, settings and channels; console and error console captured.
class LayerTest : public ::testing::Test {
protected:
    FakePort port;
    std::FILE* console = std::tmpfile();
    std::FILE* error_console = std::tmpfile();

    void SetUp() override {
        // The layer is released and every global it and the frontend use is reset, so no state
        // from an earlier test carries over.
        scsi::release_scsi_layer();
        scsi::layer = scsi::ScsiLayerState{};
        scsi::interrupt_pending = 0;
        frontend::settings = frontend::TestSettings{};
        frontend::channels = frontend::OutputChannels{};
        frontend::channels.console = console;
        frontend::channels.error_console = error_console;
        // The layer reaches the fake through this active-port pointer.
        port::set_active_port(&port);
    }
    void TearDown() override {
        // The layer is released while the fake is still the active port and before the captured
        // files are closed.
        scsi::release_scsi_layer();
        port::set_active_port(nullptr);
        frontend::channels = frontend::OutputChannels{};
        std::fclose(console);
        std::fclose(error_console);
    }
    // Allocates the structures and scans the fake port; the scan's own opens
    // and closes are forgotten.
    void discover() {
        ASSERT_EQ(scsi::initialize_scsi_layer(nullptr), 0);
        // The counters are cleared after the scan, so a test sees only the opens and closes its
        // own commands cause.
        port.opened.clear();
        port.close_count = 0;
    }
    void target(std::uint8_t adapter, std::uint8_t tid, std::uint8_t lun = 0) {
        // The bus is always 0; these fixtures place devices only on bus 0.
        scsi::set_host_adapter_number(adapter);
        scsi::set_bus_number(0);
        scsi::set_target_scsi_id(tid);
        scsi::set_target_lun(lun);
    }
};

// One unclaimed tape drive at adapter 0, SCSI id 2, as the target; the report
// goes to the console and to an output file that is also the layer's log.
class OneDriveTest : public LayerTest {
protected:
    std::FILE* output = std::tmpfile();
    void SetUp() override {
        LayerTest::SetUp();
        // A single unclaimed tape-type device (0x01) at id 2, LUN 0.
        port.adapters[0].buses.push_back({7, {FakePort::device(2, 0, 0x01, false)}});
        discover();
        target(0, 2);
        frontend::channels.output_file = output;
        // The same temporary file serves as both the output file and the layer log, so both end up
        // in one stream.
        frontend::set_layer_log_stream(output);
    }
    void TearDown() override {
        LayerTest::TearDown();
        std::fclose(output);
    }
};

}  // namespace zv::test
