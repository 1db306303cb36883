// Every fault the virtual drive can inject, at the first and at a middle
// command of every operation code a run sends: whatever the drive does, the
// run must end by itself with 0 or 1, and 0 only when every record written
// was read back and compared; or, for a drive that stays not ready, wait and
// say so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "process.h"

namespace {

using namespace zv::reliability;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Two intervals per phase, the drive's counters around them, unload/reload:
// every routine that sends a command takes part.
const std::vector<std::string> RUN_OPTIONS = {"/megs", "2",    "/sdint",  "1",     "/maxtl",  "0x40000",
                                              "/uld",  "/dsc", "VIRTUAL", "/json", "run.json"};

const char* const ACTIONS[] = {
    "status 02 sense 3/11/00",      // medium error
    "status 02 sense 8/00/05",      // blank check, end of data
    "status 02 sense 0/00/00 eom",  // early warning
    "status 02 sense 0/00/01 fmk",  // filemark
    "status 02 sense 2/04/01",      // becoming ready
    "status 02 sense 6/29/00",      // unit attention
    "status 02",                    // check condition without sense
    "status 08",                    // busy
    "status 00",                    // good, but nothing done
    "call_fails 1117",              // the pass-through call fails
    "corrupt_byte 0",               // the first byte moved in is wrong
    "short 100",                    // 100 bytes fewer than asked
};

constexpr auto RUN_TIME_LIMIT = std::chrono::seconds(30);
constexpr std::size_t AT_ONCE = 8;  // they mostly wait for the drive

struct Sweep {
    std::string fault;
    fs::path directory;
    pid_t pid = -1;
    Clock::time_point started;
    int wait_status = 0;
    bool hung = false;
};

pid_t start(const fs::path& directory, const fs::path& bus) {
    std::vector<std::string> storage = {ZVTAPE_BIN, "/vbus", bus.string()};
    storage.insert(storage.end(), RUN_OPTIONS.begin(), RUN_OPTIONS.end());
    std::vector<char*> argv = zv::test::argument_pointers(storage);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string out = (directory / "console.txt").string();
        if (::chdir(directory.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen("errors.txt", "w", stderr)) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Records each phase moved, per iteration, from the summary: a read/compare
// phase that met blank check counts the command that met it, which read
// nothing.
std::string lost_data(const json& summary) {
    for (const json& iteration : summary["iterations"]) {
        if (!iteration.contains("write") || !iteration.contains("read_compare")) return "a phase is missing";
        std::uint64_t written = 0;
        std::uint64_t read = 0;
        for (const json& interval : iteration["write"]["intervals"])
            written += interval["commands"].get<std::uint64_t>();
        for (const json& interval : iteration["read_compare"]["intervals"])
            read += interval["commands"].get<std::uint64_t>();
        if (iteration["read_compare"]["blank_check"].get<bool>() && read > 0) --read;
        if (read != written) {
            return "iteration " + iteration["iteration"].dump() + ": " + std::to_string(written) +
                   " records written, " + std::to_string(read) + " read";
        }
    }
    return "";
}

void judge(const Sweep& s) {
    SCOPED_TRACE(s.fault);
    const std::string console = read_file(s.directory / "console.txt");
    // A drive that stays not ready is waited for without end (a first load
    // may calibrate for hours), but never in silence.
    if (s.hung && console.find("waiting for the drive at SCSI id 2 LUN 0 to become ready (") != std::string::npos)
        return;
    ASSERT_FALSE(s.hung) << "no end after " << RUN_TIME_LIMIT.count() << " s:\n" << console;
    const CapturedRun result = zv::test::judge(s.wait_status);
    ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
    if (result.exit_status != 0) return;
    const json summary = json::parse(read_file(s.directory / "run.json"), nullptr, false);
    ASSERT_FALSE(summary.is_discarded());
    EXPECT_EQ(summary["outcome"]["result"], "completed");
    EXPECT_EQ(lost_data(summary), "") << read_file(s.directory / "zvtape.out");
}

TEST(FaultSweep, NoFaultEndsInACrashAHangOrASuccessWithDataLost) {
    const fs::path base = scratch_directory("fault_sweep");
    const std::string bus_text = read_file(DATA / "basic.vbus");

    // The operation codes the run sends, and how often.
    const fs::path reference = base / "reference";
    fs::create_directory(reference);
    fs::copy_file(EXAMPLES / "zvtape.dsc", reference / "zvtape.dsc");
    std::vector<std::string> args = {"/vbus", (DATA / "basic.vbus").string(), "/cfile", "cdb.txt"};
    args.insert(args.end(), RUN_OPTIONS.begin(), RUN_OPTIONS.end());
    const CapturedRun clean = run_program(reference, args);
    ASSERT_EQ(clean.exit_status, 0) << clean.err;
    std::map<std::string, unsigned> opcodes;
    std::istringstream cdb_list(read_file(reference / "cdb.txt"));
    for (std::string opcode; cdb_list >> opcode;) {
        ++opcodes[opcode];
        std::string rest;
        std::getline(cdb_list, rest);
    }
    ASSERT_GE(opcodes.size(), 10u);

    std::vector<Sweep> sweeps;
    for (const auto& [opcode, count] : opcodes) {
        // The upper middle: of the two LOAD UNLOADs of an unload/reload the
        // second, the LOAD, whose drive may stay not ready.
        const unsigned middle = count / 2 + 1;
        std::vector<unsigned> positions = {1};
        if (middle > 1) positions.push_back(middle);
        for (unsigned at : positions) {
            for (const char* action : ACTIONS) {
                Sweep s;
                s.fault = "fault opcode " + opcode + " at " + std::to_string(at) + " " + action;
                sweeps.push_back(s);
            }
        }
    }

    for (std::size_t i = 0; i < sweeps.size(); ++i) {
        Sweep& s = sweeps[i];
        s.directory = base / std::to_string(i);
        fs::create_directory(s.directory);
        fs::copy_file(EXAMPLES / "zvtape.dsc", s.directory / "zvtape.dsc");
        std::ofstream(s.directory / "bus.vbus") << bus_text << s.fault << "\n";
    }

    // A few at a time, each with a time limit.
    std::size_t next = 0;
    std::vector<Sweep*> running;
    while (next < sweeps.size() || !running.empty()) {
        while (running.size() < AT_ONCE && next < sweeps.size()) {
            Sweep& s = sweeps[next++];
            s.pid = start(s.directory, s.directory / "bus.vbus");
            ASSERT_GT(s.pid, 0);
            s.started = Clock::now();
            running.push_back(&s);
        }
        for (auto it = running.begin(); it != running.end();) {
            Sweep& s = **it;
            if (::waitpid(s.pid, &s.wait_status, WNOHANG) == s.pid) {
                it = running.erase(it);
                continue;
            }
            if (Clock::now() - s.started > RUN_TIME_LIMIT) {
                s.hung = true;
                ::kill(s.pid, SIGKILL);
                ::waitpid(s.pid, &s.wait_status, 0);
                it = running.erase(it);
                continue;
            }
            ++it;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    for (const Sweep& s : sweeps) judge(s);
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
