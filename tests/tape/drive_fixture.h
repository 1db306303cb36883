// A tape drive under test: a session and a drive on the fake port (or on a
// virtual bus), with the report going to a console file and an output file.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "emulator/virtual_bus.h"
#include "fake_port.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "stream_text.h"
#include "tape/drive.h"
#include "tape/settings.h"

namespace zv::test {

class DriveTest : public ::testing::Test {
protected:
    // The scripted drive: one unclaimed tape drive at adapter 0, SCSI id 2,
    // LUN 0, the session's target.
    FakePort port;
    std::unique_ptr<port::PortDriver> bus;  // the virtual bus, where a test uses one
    frontend::TestSettings settings;
    frontend::OutputChannels channels;
    std::string output_path;
    std::unique_ptr<scsi::Session> session;
    std::unique_ptr<tape::Drive> drive;

    void SetUp() override {
        char path[] = "/tmp/zv_tape_test_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        output_path = path;
        channels.console = std::tmpfile();
        channels.output_file = std::fopen(path, "wb");
        channels.layer_log_stream = channels.output_file;

        port.adapters[0].buses.push_back({7, {FakePort::device(2, 0, 0x01, false)}});
        connect(port);
    }

    void TearDown() override {
        disconnect();
        if (channels.console != nullptr) std::fclose(channels.console);
        if (channels.output_file != nullptr) std::fclose(channels.output_file);
        std::remove(output_path.c_str());
    }

    // A new session on to, which discovers its devices, and a drive on it.
    void connect(port::PortDriver& to) {
        disconnect();
        session = std::make_unique<scsi::Session>(&to, channels);
        ASSERT_EQ(session->initialize(scsi::Session::Breaks::ignored), 0);
        drive = std::make_unique<tape::Drive>(*session, settings);
    }
    void disconnect() {
        drive.reset();
        session.reset();
    }
    // The drive on the virtual bus of the description instead of the fake port.
    void connect_to_virtual_bus(const std::string& description) {
        disconnect();
        std::string error;
        bus = emulator::parse_virtual_bus(description, "drive.vbus", error);
        ASSERT_NE(bus, nullptr) << error;
        connect(*bus);
    }

    std::string console_text() { return stream_text(channels.console); }

    // Read from disk without flushing here: what is there is what the code
    // under test flushed.
    std::string output_file_text() const {
        std::ifstream file(output_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The console shows exactly the expected text, and the output file holds
    // the same bytes already flushed.
    void expect_report(const std::string& expected) {
        const std::string console = console_text();
        EXPECT_EQ(console, expected);
        EXPECT_EQ(output_file_text(), console);
    }

    // The expected lines, then the command layer's status block.
    void expect_report_then_status(const std::string& expected) {
        const std::string console = console_text();
        EXPECT_EQ(console.substr(0, expected.size()), expected);
        const std::string status_start = "\r\nWin32 SRB status . ";
        EXPECT_EQ(console.compare(expected.size(), status_start.size(), status_start), 0) << console;
        EXPECT_EQ(output_file_text(), console);
    }

    void expect_commands_as_scripted() { EXPECT_EQ(port.opcodes(), port.scripted_opcodes()); }
};

}  // namespace zv::test
