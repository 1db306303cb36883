// The output file and the CDB list file where they cannot be written: on a
// full device the run goes on, says so once and fails; where they cannot be
// created the run ends at start-up with its message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "process.h"

namespace {

using namespace zv::reliability;

const std::string FLUSH_FAILED = "ERROR: unable to flush output stream\r\n";

struct FullDeviceCase {
    const char* name;
    const char* bus;
    std::vector<std::string> options;
    const char* result;        // the JSON summary's outcome
    const char* failure_line;  // a failing run went on to here
};

// A report that could not be written in full cannot show that the test
// passed: the run goes on to its end, says so once, and ends with 1.
TEST(OutputFailure, FullDeviceIsReportedOnceAndTheRunGoesOnToFail) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // clang-format off
    const FullDeviceCase cases[] = {
        {"output file", "basic.vbus", {"/ofile", "/dev/full"}, "report_incomplete", nullptr},
        {"CDB list file", "basic.vbus", {"/cfile", "/dev/full"}, "report_incomplete", nullptr},
        {"output file, failing run", "write_fails.vbus", {"/ofile", "/dev/full"}, "failed",
         "ERROR: failure writing data at SCSI id 2 LUN 0 (aborting all write testing)\r\n"},
    };
    // clang-format on
    for (const FullDeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path directory = scratch_directory("full_device");
        std::vector<std::string> args = {"/vbus",   (DATA / c.bus).string(), "/megs", "4", "/sdint", "1", "/json",
                                         "run.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CapturedRun result = run_program(directory, args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(visible_line_ends(result.err), visible_line_ends(FLUSH_FAILED));
        // The console has the whole report all the same: it ends as the run
        // ended, with the last rewind or the failure.
        if (c.failure_line == nullptr) {
            const std::string ending = "\r\nrewinding tape\r\n";
            ASSERT_GE(result.out.size(), ending.size());
            EXPECT_EQ(visible_line_ends(result.out.substr(result.out.size() - ending.size())),
                      visible_line_ends(ending));
        } else {
            EXPECT_NE(result.out.find(c.failure_line), std::string::npos) << result.out;
        }
        const std::string summary = read_file(directory / "run.json");
        EXPECT_NE(summary.find(std::string("\"result\": \"") + c.result + "\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"report_complete\": false"), std::string::npos) << summary;
        fs::remove_all(directory);
    }
}

// A console piped into a reader that has gone (| head -c 100) must not end
// the test: the drive test, the report file and the summary go on.
TEST(OutputFailure, ConsoleReaderThatHasGoneDoesNotStopTheTest) {
    const fs::path directory = scratch_directory("closed_console");
    std::vector<std::string> storage = {
        ZVTAPE_BIN, "/vbus", (DATA / "basic.vbus").string(), "/megs", "4", "/sdint", "1", "/json", "run.json"};
    std::vector<char*> argv = zv::test::argument_pointers(storage);
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::dup2(console[1], STDOUT_FILENO);
        ::close(console[0]);
        ::close(console[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(console[1]);
    char head[100];
    std::size_t taken = 0;
    while (taken < sizeof head) {
        const ssize_t count = ::read(console[0], head + taken, sizeof head - taken);
        if (count <= 0) break;
        taken += static_cast<std::size_t>(count);
    }
    ::close(console[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const CapturedRun result = zv::test::judge(status);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = read_file(directory / "zvtape.out");
    EXPECT_NE(report.find("read/compare transfer rate"), std::string::npos);
    const std::string ending = "\r\nrewinding tape\r\n";
    ASSERT_GE(report.size(), ending.size());
    EXPECT_EQ(report.substr(report.size() - ending.size()), ending);
    EXPECT_NE(read_file(directory / "run.json").find("\"result\": \"completed\""), std::string::npos);
    fs::remove_all(directory);
}

struct CreateCase {
    const char* name;
    std::vector<std::string> options;
    const char* message;
};

TEST(OutputFailure, FileThatCannotBeCreatedEndsStartUp) {
    const fs::path directory = scratch_directory("cannot_create");
    // A path below a regular file fails for every user, root included.
    { std::ofstream(directory / "file") << "x"; }
    // clang-format off
    const CreateCase cases[] = {
        {"output file in a missing folder", {"/ofile", "missing/x.out"},
         "ERROR: unable to open \"missing/x.out\" for output\n"},
        {"appended output file below a regular file", {"/afile", "file/x.out"},
         "ERROR: unable to open \"file/x.out\" for output\n"},
        {"output file in /proc", {"/ofile", "/proc/zvtape.out"},
         "ERROR: unable to open \"/proc/zvtape.out\" for output\n"},
        {"CDB list file in a missing folder", {"/cfile", "missing/cdb.txt"},
         "ERROR: unable to open \"missing/cdb.txt\" for CDB output\n"},
    };
    // clang-format on
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CapturedRun result = run_program(directory, args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(visible_line_ends(result.err), visible_line_ends(c.message));
        EXPECT_EQ(result.out, "");
    }
    fs::remove_all(directory);
}

// A typo in one file name must not cost the last run's report in another:
// a refused run empties no file and leaves none that it created.
TEST(OutputFailure, RefusedRunLeavesTheOtherFilesAsTheyWere) {
    const fs::path directory = scratch_directory("refused_keeps");
    const std::vector<std::string> base = {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1"};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* kept;     // an existing file that must keep its bytes
        const char* created;  // a file that must not be there afterwards
    };
    // clang-format off
    const Case cases[] = {
        {"existing report, CDB list in a missing folder", {"/ofile", "old.out", "/cfile", "missing/cdb.txt"},
         "old.out", nullptr},
        {"existing appended report, CDB list in a missing folder", {"/afile", "old.out", "/cfile", "missing/c"},
         "old.out", nullptr},
        {"new report, CDB list in a missing folder", {"/ofile", "new.out", "/cfile", "missing/cdb.txt"},
         nullptr, "new.out"},
        {"existing CDB list, report in a missing folder", {"/ofile", "missing/x.out", "/cfile", "old.out"},
         "old.out", nullptr},
        {"new report through a dangling link", {"/ofile", "link.out", "/cfile", "missing/cdb.txt"},
         nullptr, "target.out"},
    };
    // clang-format on
    fs::create_symlink("target.out", directory / "link.out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kept != nullptr) std::ofstream(directory / c.kept, std::ios::binary) << "last run's report\r\n";
        std::vector<std::string> args = base;
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CapturedRun result = run_program(directory, args);
        EXPECT_EQ(result.exit_status, 1);
        if (c.kept != nullptr) {
            EXPECT_EQ(read_file(directory / c.kept), "last run's report\r\n");
        }
        if (c.created != nullptr) {
            EXPECT_FALSE(fs::exists(directory / c.created));
        }
    }
    EXPECT_TRUE(fs::is_symlink(directory / "link.out"));
    // Once both can be opened, the existing report is written anew.
    std::ofstream(directory / "old.out", std::ios::binary) << "last run's report\r\n";
    std::vector<std::string> args = base;
    args.insert(args.end(), {"/ofile", "old.out", "/cfile", "link.out"});
    EXPECT_EQ(run_program(directory, args).exit_status, 0);
    EXPECT_EQ(read_file(directory / "old.out").rfind("last run's report", 0), std::string::npos);
    EXPECT_TRUE(fs::exists(directory / "target.out"));
    fs::remove_all(directory);
}

// Only an ordinary user is kept out of a read-only folder.
TEST(OutputFailure, ReadOnlyFolderEndsStartUp) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    const fs::path directory = scratch_directory("read_only");
    fs::create_directory(directory / "locked");
    ::chmod((directory / "locked").c_str(), 0555);
    const CapturedRun result =
        run_program(directory, {"/vbus", (DATA / "basic.vbus").string(), "/megs", "1", "/ofile", "locked/x.out"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "ERROR: unable to open \"locked/x.out\" for output\n");
    ::chmod((directory / "locked").c_str(), 0755);
    fs::remove_all(directory);
}

}  // namespace
