// "/comp" end to end on the virtual bus: the drive's data compression is set
// before anything is written, a drive that has no page or refuses ends the
// run there, and the drive's own setting goes back on every way out after
// the change: a good run, a failed test, a break.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_zvtape.h"

namespace {

namespace fs = std::filesystem;

const fs::path DATA = ZV_TESTDATA_DIR;

const std::string SENSE_0F = " 1a 00 0f 00 ff 00\r\n";
const std::string SELECT_PF = " 15 10 00 00 14 00\r\n";
const std::string CHECK_AND_SELECT = SENSE_0F + SELECT_PF + SENSE_0F;
const std::string WRITE_FILEMARKS = " 10 00 00 00 02 00\r\n";

struct Case {
    const char* name;
    const char* drive;  // the device line's options and any faults
    const char* compression;
    int exit_status;
    // In the report, in this order; and what must not be there.
    std::vector<std::string> report;
    std::string not_in_report;
    // In the CDB list, in this order; and its last line.
    std::vector<std::string> commands;
    std::string last_command;
};

// clang-format off
const Case CASES[] = {
    {"OffAndBack", "", "off", 0,
     {"data compression = off (for the test)\r\n", "setting data compression off (the drive had it on)\r\n",
      "rewinding tape\r\n", "restoring the drive's data compression (on)\r\n"},
     "ERROR",
     {CHECK_AND_SELECT, " 01 00 00 00 00 00\r\n", WRITE_FILEMARKS}, SELECT_PF},
    // The drive already has it: nothing to change or put back.
    {"AlreadyOn", "", "on", 0,
     {"data compression = on (for the test)\r\n", "keeping data compression on (the drive has it on)\r\n"},
     "restoring", {SENSE_0F + " 01 00 00 00 00 00\r\n", WRITE_FILEMARKS}, " 01 00 00 00 00 00\r\n"},
    {"FailedTestStillRestores", "\nfault opcode 0A at 3 status 02 sense 3/0C/00", "off", 1,
     {"setting data compression off (the drive had it on)\r\n", "ERROR: ",
      "restoring the drive's data compression (on)\r\n"},
     "WARNING", {CHECK_AND_SELECT, WRITE_FILEMARKS, " 0a 01 00 00 40 00\r\n"}, SELECT_PF},
    // Stopped before anything is written.
    {"NoPage", " no_compression_page", "on", 1,
     {"ERROR: the drive at SCSI id 2 LUN 0 has no data compression mode page (0Fh): MODE SENSE answered "
      "Illegal Request, Invalid field in cdb (5h, 24h/00h)\r\n"},
     "rewinding", {SENSE_0F}, SENSE_0F},
    {"SelectRefused", "\nfault opcode 15 at 1 status 02 sense 5/26/00", "off", 1,
     {"ERROR: the drive at SCSI id 2 LUN 0 refused data compression off: MODE SELECT answered Illegal Request, "
      "Invalid field in parameter list (5h, 26h/00h)\r\n"},
     "restoring", {SENSE_0F + SELECT_PF}, SELECT_PF},
};
// clang-format on

std::string text_of(const fs::path& path) { return zv::test::read_file(path); }

std::string last_line(const std::string& text) {
    const std::size_t end = text.empty() ? 0 : text.size() - 1;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return start == std::string::npos ? text : text.substr(start + 1);
}

void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t place = 0;
    for (const std::string& part : parts) {
        const std::size_t found = text.find(part, place);
        EXPECT_NE(found, std::string::npos) << "missing after " << place << ": " << part << "\n"
                                            << zv::test::visible_line_ends(text);
        if (found != std::string::npos) place = found + part.size();
    }
}

TEST(Compression, SetBeforeTheTestAndPutBackOnEveryWayOut) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const fs::path directory = zv::test::scratch_directory(std::string("comp_") + c.name);
        std::ofstream(directory / "drive.vbus") << "adapter 0\nbus 0\ndevice 0:0:2:0 tape" << c.drive << "\n";
        const zv::test::CapturedRun run =
            zv::test::run_zvtape(directory, {"/vbus", "drive.vbus", "/megs", "1", "/comp", c.compression, "/cfile",
                                             "cdb.txt", "/json", "summary.json"});
        EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
        const std::string report = text_of(directory / "zvtape.out");
        expect_in_order(report, c.report);
        EXPECT_EQ(report.find(c.not_in_report), std::string::npos) << report;
        const std::string commands = text_of(directory / "cdb.txt");
        expect_in_order(commands, c.commands);
        EXPECT_EQ(last_line(commands), c.last_command);
        // A run stopped by the drive's answer wrote nothing.
        if (c.commands.size() == 1) {
            EXPECT_EQ(commands.find(WRITE_FILEMARKS), std::string::npos);
        }
        EXPECT_NE(text_of(directory / "summary.json").find("\"compression\": \"" + std::string(c.compression) + "\""),
                  std::string::npos);
        fs::remove_all(directory);
    }
}

// Without the option the page is neither read nor written.
TEST(Compression, NothingSentWithoutTheOption) {
    const fs::path directory = zv::test::scratch_directory("comp_none");
    const zv::test::CapturedRun run = zv::test::run_zvtape(
        directory, {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1", "/cfile", "cdb.txt", "/json", "s.json"});
    EXPECT_EQ(run.exit_status, 0);
    const std::string commands = text_of(directory / "cdb.txt");
    EXPECT_EQ(commands.find(" 1a "), std::string::npos);
    EXPECT_EQ(commands.find(" 15 10 "), std::string::npos);
    EXPECT_EQ(text_of(directory / "zvtape.out").find("compression"), std::string::npos);
    EXPECT_NE(text_of(directory / "s.json").find("\"compression\": null"), std::string::npos);
    fs::remove_all(directory);
}

// A break during the transfer: the run unwinds, and the drive's setting
// still goes back, its MODE SELECT the last command.
TEST(Compression, PutBackAfterABreak) {
    const fs::path directory = zv::test::scratch_directory("comp_break");
    const std::string bus = (DATA / "slow.vbus").string();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::execl(ZVTAPE_BIN, ZVTAPE_BIN, "/vbus", bus.c_str(), "/megs", "64", "/comp", "off", "/cfile", "cdb.txt",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string console;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipe_ends[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
            if (count <= 0) break;
            console.append(buffer, static_cast<std::size_t>(count));
        }
        // Break once the transfer is under way (a pipe gets no progress count).
        if (!interrupted && console.find("writing 64.000 MB of test data") != std::string::npos) {
            ::usleep(300000);
            ::kill(pid, SIGINT);
            interrupted = true;
        }
    }
    if (!interrupted) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(interrupted) << console;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string commands = text_of(directory / "cdb.txt");
    EXPECT_EQ(last_line(commands), SELECT_PF);
    const std::string report = text_of(directory / "zvtape.out");
    EXPECT_NE(report.find("restoring the drive's data compression (on)\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    fs::remove_all(directory);
}

}  // namespace
