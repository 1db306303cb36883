// "/jsonl <file>" and "/prom <file>" end to end: the line stream is followed
// while the run goes on, every line is valid against the schema and says
// what the summary says, a reader that goes away costs the stream and not
// the run, a target that is refused ends the run at start; the metrics file
// follows the exposition format and holds the drive's TapeAlert flags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exposition_check.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::test::read_file;

// Root of the test bus files; stream_args joins each case's bus name onto it to form the "/vbus"
// argument.
const fs::path DATA = ZV_TESTDATA_DIR;

// zvtape started in a directory and not waited for; its console output goes
// to files outside that directory.
class Child {
public:
    // Forks at once, and the child execs zvtape with the binary's path as argv[0]. Any failure
    // before exec (a bad directory, an output file that cannot be opened, a failed exec) ends the
    // child with 127, which judge then reports as its status.
    Child(std::vector<std::string> args, const fs::path& directory) {
        // Both file names come from the test process's pid, so they do not depend on the directory
        // the child runs in.
        const std::string stem = "zv_stream_" + std::to_string(::getpid());
        out_ = fs::temp_directory_path() / (stem + ".out");
        err_ = fs::temp_directory_path() / (stem + ".err");
        // The pointer vector is built before the fork, so the child makes no allocation between
        // fork and exec; it only reads paths that already exist.
        args.insert(args.begin(), ZVTAPE_BIN);
        const std::vector<char*> argv = zv::test::argument_pointers(args);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Both opens are checked together with the chdir, so a failure of any of the three
            // gives the same exit 127.
            if (::chdir(directory.c_str()) != 0 || out < 0 || err < 0) ::_exit(127);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execv(ZVTAPE_BIN, argv.data());
            ::_exit(127);
        }
    }
    // A child that was never reaped is killed with SIGKILL and then waited for. A test that stops
    // early at an ASSERT therefore leaves no zvtape running and no zombie. The console files go in
    // every case.
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove(out_);
        fs::remove(err_);
    }
    // Copies are deleted: two owners would each kill, wait for and remove the same child and
    // files.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Polls with WNOHANG. Once the exit has been seen, reaped_ stops any further waitpid on a pid
    // the system may since have reused.
    bool running() {
        int status = 0;
        if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) reap(status);
        return !reaped_;
    }
    // Blocks until exit unless running() has already reaped the child. The console files are read
    // only after the exit, so they hold all the output, and the status judged at reap time is
    // kept.
    zv::test::ProcessResult wait() {
        int status = 0;
        if (!reaped_ && ::waitpid(pid_, &status, 0) == pid_) reap(status);
        result_.out = read_file(out_);
        result_.err = read_file(err_);
        return result_;
    }

private:
    // Called only from running() or wait(), and only once, because both check reaped_ first.
    void reap(int status) {
        reaped_ = true;
        result_ = zv::test::judge(status);
    }

    // Stays -1 if the constructor never ran the fork; the destructor then sends no signal.
    pid_t pid_ = -1;
    // Guards against a second waitpid and against the destructor's kill.
    bool reaped_ = false;
    zv::test::ProcessResult result_;
    fs::path out_;
    fs::path err_;
};

// The read end of a FIFO, open before zvtape opens the other end; whole
// lines as they come.
class FifoReader {
public:
    // O_NONBLOCK lets the open of a FIFO's read end return before any writer exists, where a
    // blocking open would wait. O_CLOEXEC keeps a Child forked later from holding this read end
    // through its exec, so close() really leaves the FIFO without a reader.
    explicit FifoReader(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader() { close(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // False when the open failed; fd_ is then -1, and next() returns only false.
    bool opened() const { return fd_ >= 0; }
    // The next line without its end; false once the writer has gone with
    // nothing left, or after a minute.
    bool next(std::string& line) {
        // Every call gets its own minute, so one slow line does not cut short the wait for the
        // ones after it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            // Lines already buffered come out first, even after close(). Bytes after the last
            // newline stay buffered and are never returned as a line.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            // Reached only when no complete line is buffered: after close() or past the deadline,
            // the reader reports the end.
            if (fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
            // Before a writer first comes, the FIFO shows neither data nor a hang-up.
            pollfd ready{fd_, POLLIN, 0};
            // A 50 ms poll that times out only loops back to check the deadline. Once the writer
            // has gone, poll reports a hang-up, and the read below returns 0.
            if (::poll(&ready, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EAGAIN) {
                close();
            }
        }
    }
    // Safe to call more than once: fd_ is set to -1 after the first close. The tests also call it
    // directly to make the reader go away.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // -1 once closed or if the open failed.
    int fd_;
    // Bytes read but not yet returned: complete lines, then at most one unfinished line.
    std::string buffer_;
};

// Each newline-ended line is parsed with exceptions off, so a bad line becomes a discarded value,
// which is not an object; the EXPECT then prints that line. A trailing fragment is never parsed.
// For "a\nb", start stops at 2 against a size of 3, and the check below fails. Empty text gives no
// records and passes.
std::vector<json> parse_lines(const std::string& text) {
    std::vector<json> records;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        records.push_back(json::parse(text.substr(start, end - start), nullptr, false));
        EXPECT_TRUE(records.back().is_object()) << text.substr(start, end - start);
    }
    EXPECT_EQ(start, text.size()) << "the last line has no line end";
    return records;
}

// A record without a "record" key shows as "?", so the comparison with a case's kinds fails and
// shows where.
std::vector<std::string> kinds_of(const std::vector<json>& records) {
    std::vector<std::string> kinds;
    kinds.reserve(records.size());
    for (const json& record : records) kinds.push_back(record.value("record", "?"));
    return kinds;
}

// Valid against the schema, and saying what the summary says: the start
// line its settings, drive and plan, an interval line each of its
// intervals in order, the end line its outcome.
void expect_as_summary(const std::string& text, const fs::path& directory, const json& summary) {
    // The schema check takes a path, so the received text is first written into the test's
    // directory and goes with it.
    zv::test::write_file(directory / "received.jsonl", text);
    EXPECT_EQ(zv::test::stream_schema_errors(directory / "received.jsonl"), "") << text;
    const std::vector<json> records = parse_lines(text);
    // ASSERT leaves only this helper. With fewer than two records, the start and end checks below
    // would read the same record or none.
    ASSERT_GE(records.size(), 2u) << text;
    const json& start = records.front();
    EXPECT_EQ(start["record"], "start");
    EXPECT_EQ(start["settings"], summary["settings"]);
    EXPECT_EQ(start["drive"], summary["drive"]);
    EXPECT_EQ(start["plan"], summary["plan"]);
    // Rebuilds the expected interval lines from the summary: each interval gains record, iteration
    // and phase, in iteration order, with write before read_compare. A phase the summary lacks
    // adds nothing, so a run that failed while writing expects no read_compare lines.
    std::vector<json> intervals;
    for (const json& iteration : summary["iterations"]) {
        for (const char* phase : {"write", "read_compare"}) {
            if (!iteration.contains(phase)) continue;
            for (json interval : iteration[phase]["intervals"]) {
                interval["record"] = "interval";
                interval["iteration"] = iteration["iteration"];
                interval["phase"] = phase;
                intervals.push_back(interval);
            }
        }
    }
    std::vector<json> streamed;
    for (const json& record : records) {
        // Only interval records are kept, in the order they came, so comparing whole vectors
        // checks their number, their order and every field.
        if (record["record"] == "interval") streamed.push_back(record);
    }
    EXPECT_EQ(streamed, intervals);
    EXPECT_EQ(records.back()["record"], "end");
    EXPECT_EQ(records.back()["outcome"], summary["outcome"]);
}

// "/vbus" with the bus file first, then the options as given.
std::vector<std::string> stream_args(const char* bus, std::vector<std::string> options) {
    std::vector<std::string> args = {"/vbus", (DATA / bus).string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// 12 MB at 8 MB/s, an interval per MB: the lines come over some 3 s.
std::vector<std::string> slow_run(const char* stream) {
    // With "/sdint 1", the 12 MB make 12 intervals a phase: 24 interval lines between the start
    // line and the end line.
    return stream_args("stream.vbus", {"/megs", "12", "/sdint", "1", "/jsonl", stream, "/json", "summary.json"});
}

TEST(Stream, FollowedWhileTheRunGoes) {
    const fs::path directory = zv::test::scratch_directory("stream_follow");
    // The FIFO must exist before the reader opens it, and the reader must be open before the Child
    // starts, so zvtape finds a reader when it opens the write end.
    ASSERT_EQ(::mkfifo((directory / "run.fifo").c_str(), 0644), 0);
    FifoReader reader(directory / "run.fifo");
    ASSERT_TRUE(reader.opened());
    // The child runs in the test directory, so the relative "run.fifo" and "summary.json" resolve
    // there.
    Child child(slow_run("run.fifo"), directory);
    std::string text;
    std::string line;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> interval_times;
    bool running_at_first_interval = false;
    // Ends once zvtape has closed the write end and every whole line has been taken, or after a
    // minute with no line.
    while (reader.next(line)) {
        text += line + "\n";
        // Counts a line only if it begins with exactly this text, with "record" as the first key
        // and no space. Each counted line is timed on arrival.
        if (line.rfind("{\"record\":\"interval\"", 0) != 0) continue;
        interval_times.push_back(Clock::now());
        // Checked at the first interval only: a run still going then shows that the lines were not
        // all written at its end.
        if (interval_times.size() == 1) running_at_first_interval = child.running();
    }
    // Called after the stream ended, so this wait is normally short.
    const zv::test::ProcessResult result = child.wait();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // 12 write intervals and 12 read/compare intervals.
    ASSERT_EQ(interval_times.size(), 24u) << text;
    // Each line came as its interval ended, not with the rest of its phase
    // or of the run: the capped drive needs some 1.4 s from the end of a
    // phase's first interval to the end of its last.
    EXPECT_TRUE(running_at_first_interval);
    // Indexes 0 to 11 are the write phase and 12 to 23 the read/compare phase. At 8 MB/s, the
    // eleven 1 MB intervals after the first take 11 × 125 ms = 1.375 s. 700 ms is about half of
    // that, which leaves room for timing noise while still ruling out lines sent all at once.
    EXPECT_GT(interval_times[11] - interval_times[0], std::chrono::milliseconds(700));
    EXPECT_GT(interval_times[23] - interval_times[12], std::chrono::milliseconds(700));
    const std::vector<json> records = parse_lines(text);
    // The start line, 24 interval lines and the end line.
    EXPECT_EQ(records.size(), 1u + 24u + 1u) << text;
    // Also checks the stream against the summary zvtape wrote for the same run.
    expect_as_summary(text, directory, json::parse(read_file(directory / "summary.json")));
    // Reached only when no ASSERT stopped the test; otherwise the scratch directory stays.
    fs::remove_all(directory);
}

// A pipe whose reader has gone: one warning, and the test goes on to the
// end with its own exit status (SIGPIPE does not end it).
TEST(Stream, ReaderThatGoesAwayCostsTheStreamNotTheRun) {
    const fs::path directory = zv::test::scratch_directory("stream_gone");
    ASSERT_EQ(::mkfifo((directory / "run.fifo").c_str(), 0644), 0);
    FifoReader reader(directory / "run.fifo");
    ASSERT_TRUE(reader.opened());
    Child child(slow_run("run.fifo"), directory);
    std::string line;
    // Reads until the first interval line (or the end of the stream), so at least the start line
    // and one interval line were written before the reader goes.
    while (reader.next(line) && line.rfind("{\"record\":\"interval\"", 0) != 0) {
    }
    // This was the only read end, since the child did not inherit it, so zvtape's next write to
    // the FIFO meets a pipe with no reader.
    reader.close();
    const zv::test::ProcessResult result = child.wait();
    // A nonzero signal would mean SIGPIPE ended zvtape, not the exit it chose.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Console lines end in "\r\n", as the report's do.
    const std::string warning = "WARNING: JSON lines file \"run.fifo\" dropped (Broken pipe); the test goes on\r\n";
    const std::size_t first = result.out.find(warning);
    EXPECT_NE(first, std::string::npos) << result.out;
    // Searching from just after the first match finds a second warning, if there is one.
    EXPECT_EQ(result.out.find(warning, first + 1), std::string::npos) << "more than one warning";
    // The same warning also goes into the report file zvtape writes in its directory.
    EXPECT_NE(read_file(directory / "zvtape.out").find(warning), std::string::npos);
    const json summary = json::parse(read_file(directory / "summary.json"));
    EXPECT_EQ(summary["outcome"]["result"], "completed");
    // The read/compare phase still ran all 12 intervals after the stream was dropped.
    EXPECT_EQ(summary["iterations"][0]["read_compare"]["intervals"].size(), 12u);
    fs::remove_all(directory);
}

// One run with "/jsonl" and "/json": options lacks both (the test adds them), kinds is the exact
// order of record kinds, and check adds the case's own expectations.
struct RecordsCase {
    const char* name;
    const char* bus;
    std::vector<std::string> options;
    int exit_status;
    std::vector<std::string> kinds;
    // The records and the summary.
    std::function<void(const std::vector<json>&, const json&)> check;
};

// Makes gtest print the case's name instead of the parameter's bytes.
void PrintTo(const RecordsCase& c, std::ostream* os) { *os << c.name; }

// The first record of that kind, or a null json held in a static, so the reference returned stays
// valid after the call.
const json& record_of(const std::vector<json>& records, const char* kind) {
    static const json none;
    for (const json& record : records) {
        if (record["record"] == kind) return record;
    }
    return none;
}

// The failure line is the summary's outcome less what only the end knows.
void expect_failure_as_outcome(const std::vector<json>& records, const json& summary) {
    const json& failure = record_of(records, "failure");
    const json& outcome = summary["outcome"];
    EXPECT_EQ(failure["result"], outcome["result"]);
    EXPECT_EQ(failure["command"], outcome["command"]);
    // value() gives null where the key is missing, so a failure without an offset matches an
    // outcome without one.
    EXPECT_EQ(failure.value("offset", json()), outcome.value("offset", json()));
    // The failure line spreads the location over three fields, and the outcome keeps it as one
    // "where" object; both must name the same iteration, phase and interval.
    EXPECT_EQ(
        (json{{"iteration", failure["iteration"]}, {"phase", failure["phase"]}, {"interval", failure["interval"]}}),
        outcome["where"]);
}

// clang-format off
const std::vector<RecordsCase> RECORDS = {
    {"health_and_tapealert", "health.vbus", {"/megs", "2", "/sdint", "1", "/health"}, 0,
     {"start", "interval", "interval", "interval", "interval", "tapealert", "end"},
     [](const std::vector<json>& records, const json&) {
         // Flag 19 was up at power-on and cleared by the reading before the
         // test; the 10th WRITE(6) raised 20.
         const json& alert = record_of(records, "tapealert");
         EXPECT_EQ(alert["before"], (json::array({{{"flag", 19}, {"name", "Nearing media life"},
                                                   {"severity", "information"}}})));
         EXPECT_EQ(alert["after"], (json::array({{{"flag", 20}, {"name", "Clean now"}, {"severity", "critical"}}})));
         EXPECT_EQ(alert["set"], json::array({20}));
         EXPECT_EQ(alert["cleared"], json::array({19}));
         EXPECT_EQ(alert["critical"], true);
         // With "/health" and an interval per MB, every one of the four interval lines carries a
         // drive account that was read.
         for (const json& record : records) {
             if (record["record"] == "interval") {
                 EXPECT_EQ(record["drive_account"]["read"], true);
             }
         }
     }},
    {"write_fails", "write_fails.vbus", {"/megs", "1"}, 1, {"start", "failure", "end"},
     [](const std::vector<json>& records, const json& summary) {
         // No interval line comes before the failure: the write failed before any interval was
         // streamed.
         expect_failure_as_outcome(records, summary);
         EXPECT_EQ(record_of(records, "failure")["phase"], "write");
     }},
    {"miscompare", "miscompare.vbus", {"/megs", "1"}, 1, {"start", "interval", "failure", "end"},
     [](const std::vector<json>& records, const json& summary) {
         expect_failure_as_outcome(records, summary);
         EXPECT_EQ(record_of(records, "failure")["result"], "miscompare");
         EXPECT_EQ(record_of(records, "failure")["offset"], 9);
     }},
    // No drive at that id: the run ends at start-up, and its start line
    // still comes first, with no drive and no plan.
    {"no_drive", "basic.vbus", {"/megs", "1", "/tid", "5"}, 1, {"start", "failure", "end"},
     [](const std::vector<json>& records, const json& summary) {
         // The start line is written even though no drive was found; drive and plan are null.
         EXPECT_EQ(records.front()["drive"], nullptr);
         EXPECT_EQ(records.front()["plan"], nullptr);
         expect_failure_as_outcome(records, summary);
     }},
};
// clang-format on

class StreamRecordsTest : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(StreamRecordsTest, EveryKindOfRunEndingAsTheSummaryHasIt) {
    const RecordsCase& c = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string("stream_records_") + c.name);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"/jsonl", "run.jsonl", "/json", "summary.json"});
    // run_program returns after zvtape has exited, so both files are complete when read.
    const zv::test::ProcessResult result = zv::test::run_program(ZVTAPE_BIN, stream_args(c.bus, options), directory);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    const std::string text = read_file(directory / "run.jsonl");
    const json summary = json::parse(read_file(directory / "summary.json"));
    expect_as_summary(text, directory, summary);
    const std::vector<json> records = parse_lines(text);
    // Checked after expect_as_summary, so a wrong order shows beside the schema and summary
    // checks.
    EXPECT_EQ(kinds_of(records), c.kinds) << text;
    c.check(records, summary);
    fs::remove_all(directory);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Records, StreamRecordsTest, ::testing::ValuesIn(RECORDS),
                         [](const ::testing::TestParamInfo<RecordsCase>& info) {
                             return std::string(info.param.name);
                         });

// prepare returns an empty name where the machine cannot make the target, and the test is then
// skipped; exit_status is zvtape's expected status.
struct TargetCase {
    const char* name;
    // Makes what "/jsonl" names in the directory and returns the name (""
    // where this machine cannot make it).
    std::function<std::string(const fs::path&)> prepare;
    int exit_status;
    std::function<void(const fs::path&)> check;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Only the given directory, not its subdirectories, sorted so a vector comparison does not depend
// on the order the directory gives.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run refused at start leaves nothing behind, its report file included.
void expect_refused(const fs::path& directory, const char* name) {
    // Only the prepared target is left: zvtape wrote no zvtape.out, and no other file either.
    EXPECT_EQ(names_in(directory), std::vector<std::string>{name});
}

// clang-format off
const std::vector<TargetCase> TARGETS = {
    {"file_replaced_keeping_its_mode",
     [](const fs::path& d) {
         zv::test::write_file(d / "run.jsonl", "old lines\n");
         // The mode is set apart from the default so the check can see it carried over to the new
         // file.
         fs::permissions(d / "run.jsonl", fs::perms(0640));
         return std::string("run.jsonl");
     },
     0,
     [](const fs::path& d) {
         const std::string text = read_file(d / "run.jsonl");
         EXPECT_EQ(text.find("old lines"), std::string::npos);
         // 2 MB with an interval per MB: four interval lines between start and end.
         EXPECT_EQ(kinds_of(parse_lines(text)), (std::vector<std::string>{"start", "interval", "interval", "interval", "interval", "end"}));
         EXPECT_EQ(fs::status(d / "run.jsonl").permissions(), fs::perms(0640));
         // No temporary file or other leftover beside the stream file and the report.
         EXPECT_EQ(names_in(d), (std::vector<std::string>{"run.jsonl", "zvtape.out"}));
     }},
    {"symlink_stays_a_link",
     [](const fs::path& d) {
         fs::create_directory(d / "runs");
         // The link's target does not exist yet; zvtape must create runs/today.jsonl through the
         // link.
         fs::create_symlink("runs/today.jsonl", d / "run.jsonl");
         return std::string("run.jsonl");
     },
     0,
     [](const fs::path& d) {
         EXPECT_EQ(fs::symlink_status(d / "run.jsonl").type(), fs::file_type::symlink);
         // The start line, four interval lines and the end line.
         EXPECT_EQ(parse_lines(read_file(d / "runs" / "today.jsonl")).size(), 6u);
     }},
    {"directory",
     [](const fs::path& d) {
         fs::create_directory(d / "run.jsonl");
         return std::string("run.jsonl");
     },
     1, [](const fs::path& d) { expect_refused(d, "run.jsonl"); }},
    // Major 240 is set aside for local use: no driver behind it. Needs root.
    {"block_device",
     [](const fs::path& d) {
         // mknod fails without the right privilege, and the empty name then skips the case.
         return ::mknod((d / "run.node").c_str(), S_IFBLK | 0666, makedev(240, 0)) == 0 ? std::string("run.node")
                                                                                         : std::string();
     },
     1, [](const fs::path& d) { expect_refused(d, "run.node"); }},
};
// clang-format on

class StreamTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(StreamTargetTest, OpenedAtStartOrRefusedBeforeTheDriveIsUsed) {
    const TargetCase& c = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string("stream_target_") + c.name);
    const std::string target = c.prepare(directory);
    // GTEST_SKIP returns, so the target is never run against a node that could not be made.
    if (target.empty()) GTEST_SKIP() << "cannot make " << c.name << " here";
    const zv::test::ProcessResult result = zv::test::run_program(
        ZVTAPE_BIN, stream_args("basic.vbus", {"/megs", "2", "/sdint", "1", "/jsonl", target}), directory);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    // A refused target gives exactly this error line on standard error, ending in "\n" and not the
    // console's "\r\n"; a run that succeeds writes nothing there.
    EXPECT_EQ(result.err, c.exit_status == 0 ? "" : "ERROR: unable to open JSON lines file \"" + target + "\"\n");
    c.check(directory);
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Targets, StreamTargetTest, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// ---- "/prom" ----------------------------------------------------------------

const std::string HEALTH_DRIVE = "serial=\"HU1234ABCD\",vendor=\"ZENTROVA\",product=\"VIRTUAL TAPE\",device_node=\"\"";
// The same labels with an empty serial, for the run without "/health".
const std::string PLAIN_DRIVE = "serial=\"\",vendor=\"ZENTROVA\",product=\"VIRTUAL TAPE\",device_node=\"\"";

// Matches a whole line: either between two newlines or at the start of the text. A final line
// without its newline is not found.
bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// Matches any line that starts with start, so "zvtape_tapealert" also rules out
// zvtape_tapealert_flag and zvtape_tapealert_critical.
bool starts_a_line(const std::string& text, const std::string& start) {
    return text.find("\n" + start) != std::string::npos || text.rfind(start, 0) == 0;
}

struct MetricsCase {
    const char* name;
    const char* bus;
    std::vector<std::string> options;
    int exit_status;
    std::vector<std::string> lines;    // each one of the file's
    std::vector<std::string> missing;  // none of the file's lines starts with one
};

void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<MetricsCase> METRICS = {
    {"health_with_tapealert_flag", "health.vbus", {"/megs", "2", "/sdint", "1", "/health"}, 0,
     {"zvtape_tapealert_flag{" + HEALTH_DRIVE + ",number=\"20\",name=\"Clean now\",severity=\"critical\"} 1",
      "zvtape_tapealert_critical{" + HEALTH_DRIVE + "} 1",
      "zvtape_run_outcome{" + HEALTH_DRIVE + ",result=\"completed\"} 1",
      "zvtape_run_outcome{" + HEALTH_DRIVE + ",result=\"failed\"} 0",
      "zvtape_run_exit_status{" + HEALTH_DRIVE + "} 0",
      "zvtape_phase_moved_bytes{" + HEALTH_DRIVE + ",phase=\"write\"} 2097152",
      "zvtape_phase_moved_bytes{" + HEALTH_DRIVE + ",phase=\"read_compare\"} 2097152",
      "zvtape_log_parameter_difference{" + HEALTH_DRIVE + ",page=\"sequential\",parameter=\"bytes_from_host\"} 2097152",
      "zvtape_compression_ratio{" + HEALTH_DRIVE + "} 2"},
     // Flag 19 was cleared by the reading before the test.
     {"zvtape_tapealert_flag{" + HEALTH_DRIVE + ",number=\"19\""}},
    {"write_fails_without_health", "write_fails.vbus", {"/megs", "1"}, 1,
     {"zvtape_run_outcome{" + PLAIN_DRIVE + ",result=\"failed\"} 1",
      "zvtape_run_outcome{" + PLAIN_DRIVE + ",result=\"completed\"} 0",
      "zvtape_run_exit_status{" + PLAIN_DRIVE + "} 1",
      "zvtape_phase_moved_bytes{" + PLAIN_DRIVE + ",phase=\"read_compare\"} 0",
      "zvtape_phase_rate_bytes_per_second{" + PLAIN_DRIVE + ",phase=\"read_compare\"} 0"},
     {"zvtape_tapealert", "zvtape_log_parameter", "zvtape_compression_ratio"}},
};
// clang-format on

class MetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsTest, ExpositionHoldsTheRunAndTheDrive) {
    const MetricsCase& c = GetParam();
    const fs::path directory = zv::test::scratch_directory(std::string("metrics_") + c.name);
    std::vector<std::string> options = c.options;
    // The metrics file is named relative to the run's directory.
    options.insert(options.end(), {"/prom", "tape0.prom"});
    const zv::test::ProcessResult result = zv::test::run_program(ZVTAPE_BIN, stream_args(c.bus, options), directory);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    const std::string text = read_file(directory / "tape0.prom");
    // The exposition check works on the text, not on a path.
    EXPECT_EQ(zv::test::exposition_errors(text), "") << text;
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    for (const std::string& start : c.missing) {
        EXPECT_FALSE(starts_a_line(text, start)) << start;
    }
    // Written through a temporary file and a rename: nothing else is left.
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"tape0.prom", "zvtape.out"}));
    // promtool is used only if installed; the shell redirects its input from the metrics file in
    // the run's directory.
    if (zv::test::tool_exists("promtool")) {
        const zv::test::ProcessResult check =
            zv::test::run_program("/bin/sh", {"-c", "promtool check metrics < tape0.prom"}, directory);
        EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    }
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Metrics, MetricsTest, ::testing::ValuesIn(METRICS),
                         [](const ::testing::TestParamInfo<MetricsCase>& info) {
                             return std::string(info.param.name);
                         });

// A metrics file that cannot be written fails the run, as a summary does;
// the test itself ran to its end.
TEST(Metrics, UnwritableFileFailsTheRun) {
    const fs::path directory = zv::test::scratch_directory("metrics_unwritable");
    // A directory where the metrics file should go makes the write fail.
    fs::create_directory(directory / "tape0.prom");
    const zv::test::ProcessResult result =
        zv::test::run_program(ZVTAPE_BIN, stream_args("basic.vbus", {"/megs", "1", "/prom", "tape0.prom"}), directory);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "ERROR: unable to write metrics file \"tape0.prom\"\n");
    // The report still reaches its read/compare rate line: the test ran to its end before the
    // metrics write failed.
    EXPECT_NE(result.out.find("read/compare transfer rate"), std::string::npos) << result.out;
    // zvtape neither wrote into the directory nor removed it.
    EXPECT_TRUE(fs::is_empty(directory / "tape0.prom"));
    fs::remove_all(directory);
}

}  // namespace
