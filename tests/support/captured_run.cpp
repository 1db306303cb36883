/*
 * Helpers for tests that run a program as a child process and compare what it prints. run_captured
 * forks and moves the child into the given directory. It sends the child's standard output and
 * error to two temporary files, runs the arguments, waits, then reads both files back and deletes
 * them; judge turns the wait status into the result. The other functions make an empty scratch
 * directory, read a whole file, and rewrite text so that dates, timings, rates and line ends
 * compare or show plainly.
 */
#include "captured_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>

namespace zv::test {

namespace fs = std::filesystem;

namespace {

// Matches shape at position: d a digit, x "a" or "p", anything else itself.
bool has_shape(const std::string& text, std::size_t position, const std::string& shape) {
    // Remaining text shorter than the shape cannot match; callers never pass a position past
    // text.size(), so the subtraction does not wrap.
    if (text.size() - position < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[position + i];
        if (shape[i] == 'd'   ? !std::isdigit(static_cast<unsigned char>(c))
            : shape[i] == 'x' ? c != 'a' && c != 'p'
                              : c != shape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

CapturedRun run_captured(const std::vector<std::string>& arguments, const fs::path& directory) {
    // Outside the working directory, so the program's own files there are
    // all that a test finds in it.
    static std::atomic<unsigned> serial{0};
    // The process id keeps names apart between test programs, and the atomic counter keeps them
    // apart between calls in one process, even from several threads.
    const std::string stem = "zv_run_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    const fs::path out_path = fs::temp_directory_path() / (stem + ".out");
    const fs::path err_path = fs::temp_directory_path() / (stem + ".err");
    // execvp takes non-const char pointers, so they point into this copy, which lives until the
    // function returns.
    std::vector<std::string> storage = arguments;
    const std::vector<char*> argv = argument_pointers(storage);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Any failure in the child up to and including exec ends it with 127 through _exit, so the
        // parent's copied stdio buffers and exit handlers do not run in the child.
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    CapturedRun result;
    // If fork or waitpid fails, the result keeps a default CapturedRun's status fields; the files
    // are still read and removed.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) result = judge(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

// The pointers point into storage, so they stay valid only while storage lives unchanged; the
// trailing null ends the list as execvp requires.
std::vector<char*> argument_pointers(std::vector<std::string>& storage) {
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// At most one field is set: exit_status for a normal exit, signal for death by a signal.
CapturedRun judge(int wait_status) {
    CapturedRun result;
    if (WIFEXITED(wait_status)) result.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    return result;
}

fs::path scratch_directory(const std::string& name) {
    fs::path path = fs::temp_directory_path() / ("zv_test_" + std::to_string(::getpid()) + "_" + name);
    // Removing first makes every call return an empty directory, even when an earlier run left
    // files under the same name.
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string mask_variable_fields(const std::string& text) {
    // For example "12/31/99 11:59:58 pm" matches; the am/pm letter is masked too, since the
    // replacement always ends in a literal xm.
    static const std::string DATE_TIME = "dd/dd/dd dd:dd:dd xm";
    std::string masked;
    std::size_t i = 0;
    while (i < text.size()) {
        // A field may only start where no digit comes before it, so a number's inner digits never
        // start a match.
        const bool word_start = i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]));
        if (word_start && has_shape(text, i, DATE_TIME)) {
            masked += "MM/DD/YY HH:MM:SS xm";
            i += DATE_TIME.size();
            continue;
        }
        // end marks the run of digits starting here; for "12.34 SEC" the run is "12" and ".34 SEC"
        // follows, so both become "#.## SEC".
        std::size_t end = i;
        while (word_start && end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > i && has_shape(text, end, ".dd SEC")) {
            masked += "#.## SEC";
            // 7 is the length of both ".dd SEC" and " KB/SEC".
            i = end + 7;
        } else if (end > i && has_shape(text, end, " KB/SEC")) {
            masked += "# KB/SEC";
            i = end + 7;
        } else if (end > i) {
            masked.append(text, i, end - i);
            i = end;
        } else {
            masked += text[i++];
        }
    }
    return masked;
}

// Each LF gets a CR in front; a CR already there stays, so CR LF becomes CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string converted;
    for (char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// Each LF still ends a line after its tag, so a failure message shows the text line by line.
std::string visible_line_ends(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\r') {
            shown += "<CR>";
        } else if (c == '\n') {
            shown += "<LF>\n";
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace zv::test
