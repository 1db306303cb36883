// Writing a document to a file target: what the name leads to decides how.
#include "frontend/output/file_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace zv::frontend {

namespace {

// Opening a FIFO for writing waits for its reader. One that never comes must
// not hold the program forever, not even after a Ctrl-C (SIGINT is ignored
// while a break is handled).
constexpr auto FIFO_READER_WAIT = std::chrono::seconds(10);

// Enough for every chain of links the kernel itself would follow.
constexpr int MAX_LINKS = 40;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// /proc's links (behind /dev/stdout and /dev/fd/N) name open files, not
// paths: what readlink gives there may be "pipe:[1234]", or a file whose
// name another process's descriptor still holds.
bool inside_proc(const std::string& path) {
    const std::string directory = directory_of(path);
    struct statfs filesystem {};
    return ::statfs(directory.empty() ? "." : directory.c_str(), &filesystem) == 0 &&
           filesystem.f_type == PROC_SUPER_MAGIC;
}

bool read_link(const std::string& path, std::string& link) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            link.assign(buffer.data(), static_cast<std::size_t>(length));
            return !link.empty();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The process's own descriptor open for writing on that file, -1 if it has
// none: standard output may be a socket, which cannot be opened again by its
// name. (Standard input may be the same terminal or pipe, read-only.)
int own_descriptor_on(const struct stat& file) {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(directory)) continue;
        struct stat open_file {};
        const int access = ::fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE;
        if ((access == O_WRONLY || access == O_RDWR) && ::fstat(static_cast<int>(fd), &open_file) == 0 &&
            open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(directory);
    return found;
}

bool is_stream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

FileTarget find_target(const std::string& name) {
    FileTarget target;
    std::string path = name;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Nothing there yet, also at the end of a dangling link: a new file.
            if (errno == ENOENT) {
                target.kind = FileTargetKind::file;
                target.path = path;
            }
            return target;
        }
        target.path = path;
        target.status = status;
        if (S_ISLNK(status.st_mode) && inside_proc(path)) {
            // An open file: written where it stands, never renamed onto.
            if (::stat(path.c_str(), &target.status) != 0) return target;
            const mode_t mode = target.status.st_mode;
            if (is_stream(mode) || S_ISREG(mode)) {
                target.kind = FileTargetKind::stream;
                target.own_descriptor = own_descriptor_on(target.status);
            }
            return target;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string link;
            if (!read_link(path, link)) return target;
            if (link[0] == '/') {
                path = link;
            } else {
                path = directory_of(path).append(link);
            }
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            target.kind = FileTargetKind::file;
            target.exists = true;
        } else if (is_stream(status.st_mode)) {
            target.kind = FileTargetKind::stream;
        }
        return target;
    }
    return target;  // a loop of links
}

// A name in the directory that fits whatever the document's own name is.
int create_temporary(const std::string& directory, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = directory + ".zvtape-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // The umask's mode, as for any file the program creates.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The content's exception (out of memory) is a failed write: the temporary
// file must still go and the descriptor be closed.
bool put_content(const DocumentContent& content, std::FILE* file) {
    try {
        return content(file);
    } catch (const std::exception&) {
        return false;
    }
}

// The rename puts a new file in place of the old one: it keeps the old one's
// mode, and its owner and group where that is allowed.
void keep_mode(int fd, const FileTarget& target) {
    if (!target.exists) return;
    if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
        // Not allowed: the file is this user's, as a new one would be.
    }
    ::fchmod(fd, target.status.st_mode & 0777);
}

int write_file(const FileTarget& target, const DocumentContent& content) {
    // Beside the target, so the rename cannot cross file systems.
    std::string temporary;
    const int fd = create_temporary(directory_of(target.path), temporary);
    if (fd < 0) return -1;
    keep_mode(fd, target);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    bool good = put_content(content, file);
    good = std::fflush(file) == 0 && good;
    good = ::fsync(::fileno(file)) == 0 && good;
    good = std::fclose(file) == 0 && good;
    if (good && std::rename(temporary.c_str(), target.path.c_str()) == 0) return 0;
    ::unlink(temporary.c_str());
    return -1;
}

int open_fifo(const std::string& path) {
    // Without a reader a non-blocking open fails at once, so the wait has an end.
    const auto deadline = std::chrono::steady_clock::now() + FIFO_READER_WAIT;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // A reader that is slow to take it all is waited for.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

int open_stream(const FileTarget& target) {
    if (target.own_descriptor >= 0) return ::fcntl(target.own_descriptor, F_DUPFD_CLOEXEC, 0);
    const mode_t mode = target.status.st_mode;
    if (S_ISFIFO(mode)) return open_fifo(target.path);
    if (S_ISSOCK(mode)) return connect_socket(target.path);
    // A character device; or a regular file that another process has open,
    // named by its /proc link: the document goes after what is there.
    return ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(mode) ? O_APPEND : 0));
}

int write_stream(const FileTarget& target, const DocumentContent& content) {
    // What the program wrote before (its console on standard output) goes first.
    std::fflush(nullptr);
    const int fd = open_stream(target);
    if (fd < 0) return -1;
    // A reader that goes away gives a failed write, not the end of the program.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    bool good = false;
    if (std::FILE* file = ::fdopen(fd, "wb")) {
        // A document of ordinary size goes out in one write.
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
        good = put_content(content, file);
        good = std::fclose(file) == 0 && good;
    } else {
        ::close(fd);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    return good ? 0 : -1;
}

// An empty file in place of the old one from the start: a reader sees the
// old document or the new one as far as it has come, never the two mixed.
int open_new_file(const FileTarget& target) {
    std::string temporary;
    const int fd = create_temporary(directory_of(target.path), temporary);
    if (fd < 0) return -1;
    keep_mode(fd, target);
    if (std::rename(temporary.c_str(), target.path.c_str()) == 0) return fd;
    ::close(fd);
    ::unlink(temporary.c_str());
    return -1;
}

}  // namespace

FileTarget find_file_target(const std::string& name) { return find_target(name); }

int write_file_target(const std::string& name, const DocumentContent& content) {
    try {
        const FileTarget target = find_target(name);
        if (target.kind == FileTargetKind::file) return write_file(target, content);
        if (target.kind == FileTargetKind::stream) return write_stream(target, content);
    } catch (const std::exception&) {
        // Out of memory for a path: nothing was written.
    }
    return -1;
}

int open_file_target(const std::string& name) {
    try {
        const FileTarget target = find_target(name);
        if (target.kind == FileTargetKind::file) return open_new_file(target);
        if (target.kind == FileTargetKind::stream) {
            // What the program wrote before (its console) goes first.
            std::fflush(nullptr);
            return open_stream(target);
        }
    } catch (const std::exception&) {
        // Out of memory for a path: nothing was opened.
    }
    return -1;
}

}  // namespace zv::frontend
