// The command layer's tests: output channels with the console and the error
// console captured, and a session on the fake port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "fake_port.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "stream_text.h"

namespace zv::test {

class ChannelsTest : public ::testing::Test {
protected:
    std::FILE* console = std::tmpfile();
    std::FILE* error_console = std::tmpfile();
    frontend::OutputChannels channels;

    ChannelsTest() {
        channels.console = console;
        channels.error_console = error_console;
    }
    ~ChannelsTest() override {
        std::fclose(console);
        std::fclose(error_console);
    }
};

class SessionTest : public ChannelsTest {
protected:
    FakePort port;
    scsi::Session session{&port, channels};

    // Allocates the structures and scans the fake port; the scan's own opens
    // and closes are forgotten.
    void discover() {
        ASSERT_EQ(session.initialize(scsi::Session::Breaks::ignored), 0);
        port.opened.clear();
        port.close_count = 0;
    }
    void target(std::uint8_t adapter, std::uint8_t tid, std::uint8_t lun = 0) {
        session.set_target({adapter, 0, tid, lun});
    }
};

// One unclaimed tape drive at adapter 0, SCSI id 2, as the target; the report
// goes to the console and to an output file that is also the layer's log.
class OneDriveTest : public SessionTest {
protected:
    std::FILE* output = std::tmpfile();

    void SetUp() override {
        port.adapters[0].buses.push_back({7, {FakePort::device(2, 0, 0x01, false)}});
        discover();
        target(0, 2);
        channels.output_file = output;
        channels.layer_log_stream = output;
    }
    ~OneDriveTest() override { std::fclose(output); }
};

}  // namespace zv::test
