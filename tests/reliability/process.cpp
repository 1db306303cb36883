/*
 * Starts the program under test and collects what it wrote. run_program hands prefix, binary and
 * arguments to test::run_captured. start_on_terminal forks the program with a pseudo-terminal as
 * standard output and a .stderr file in the directory as standard error. The caller must call pump
 * until it returns false, which gathers the console and reaps the child, before result joins exit
 * status, console text and that file.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zv::reliability {

CapturedRun run_program(const fs::path& directory, const std::vector<std::string>& args,
                        const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = prefix;
    argv.push_back(ZVTAPE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_captured(argv, directory);
}

TerminalRun start_on_terminal(const fs::path& directory, const std::vector<std::string>& args,
                              const std::vector<std::string>& prefix) {
    TerminalRun run;
    run.directory = directory;
    run.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the run comes back before fork, so no child is started.
    if (run.master < 0 || ::grantpt(run.master) != 0 || ::unlockpt(run.master) != 0) return run;
    const std::string terminal = ::ptsname(run.master);
    const std::string err_path = (directory / ".stderr").string();
    std::vector<std::string> storage = prefix;
    storage.push_back(ZVTAPE_BIN);
    storage.insert(storage.end(), args.begin(), args.end());
    const std::vector<char*> argv = test::argument_pointers(storage);

    run.pid = ::fork();
    if (run.pid == 0) {
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Any failure here ends only the child, with status 127.
        if (slave < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
        // Raw, so that the console bytes arrive as the program wrote them.
        termios mode{};
        if (::tcgetattr(slave, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(slave, TCSANOW, &mode);
        }
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return run;
}

bool TerminalRun::pump(int timeout_ms) {
    if (ended) return false;
    pollfd ready{master, POLLIN, 0};
    // A timeout or a poll error reads nothing but reports the program as still running.
    if (::poll(&ready, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count > 0) {
        console.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    // Every holder of the terminal has closed it: the program has ended
    // (what it wrote before was read first).
    ::waitpid(pid, &status, 0);
    // Set before closing so that later calls return false at once and never wait or close twice.
    ended = true;
    ::close(master);
    return false;
}

CapturedRun TerminalRun::result() const {
    CapturedRun r = test::judge(status);
    r.out = console;
    // The error file is read only here, after pump has seen the end.
    r.err = read_file(directory / ".stderr");
    return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace zv::reliability
