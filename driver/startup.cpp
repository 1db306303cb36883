// Run start-up: the report files, the command layer and a validated target.
#include "driver/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "driver/run.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive_mode.h"

namespace zv::driver {

namespace {

// A report file opened without harm to what was there: an existing file is
// not emptied, and a new one is removed again, until the run knows that all
// of its files could be opened (release). A typo in one file name must not
// cost the report of the last run in another.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const std::string& path, bool append) : path_(path), append_(append) {
        // Created here, or there already: only the first is undone.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            created_ = true;
        } else if (errno == EEXIST) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            // A link to a file yet to be made: made through the link, and
            // undone where it was made.
            if (fd_ < 0 && errno == ENOENT) {
                fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                char* target = fd_ >= 0 ? ::realpath(path.c_str(), nullptr) : nullptr;
                if (target != nullptr) {
                    path_ = target;
                    created_ = true;
                    std::free(target);
                }
            }
        }
    }
    ReportFile(ReportFile&& other) noexcept { *this = std::move(other); }
    ReportFile& operator=(ReportFile&& other) noexcept {
        std::swap(path_, other.path_);
        std::swap(append_, other.append_);
        std::swap(fd_, other.fd_);
        std::swap(created_, other.created_);
        return *this;
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        if (created_) ::unlink(path_.c_str());
    }

    bool opened() const { return fd_ >= 0; }

    // The file as a stream, emptied first unless it is appended to (only a
    // regular file can be; a FIFO or a device is written as it is). Null
    // when no stream can be made.
    std::FILE* release() {
        struct stat status {};
        if (!append_ && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) (void)::ftruncate(fd_, 0);
        std::FILE* stream = ::fdopen(fd_, append_ ? "ab" : "wb");
        if (stream != nullptr) fd_ = -1;
        created_ = false;
        return stream;
    }

private:
    std::string path_;
    bool append_ = false;
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace

int start_run(Run& run) {
    frontend::OutputChannels& channels = run.channels;
    const frontend::TestSettings& settings = run.settings;
    scsi::Session& session = *run.session;
    frontend::hide_console_cursor();

    // Both files are tried, so one run reports both when neither can be opened.
    ReportFile output(settings.output_file_name, settings.output_file_mode == "ab");
    if (!output.opened()) {
        frontend::print_to_streams(channels.error_console, nullptr, "ERROR: unable to open \"%s\" for output\n",
                                   settings.output_file_name.c_str());
    }
    ReportFile cdb_list;
    if (settings.cdb_list_enabled) {
        cdb_list = ReportFile(settings.cdb_list_file_name, false);
        if (!cdb_list.opened()) {
            frontend::print_to_streams(channels.error_console, nullptr, "ERROR: unable to open \"%s\" for CDB output\n",
                                       settings.cdb_list_file_name.c_str());
        }
    }
    // A refused run leaves the files as they were: the ReportFiles remove
    // what they created, and nothing was emptied yet.
    if (!output.opened() || (settings.cdb_list_enabled && !cdb_list.opened())) return -1;
    // "/jsonl": a target that is refused ends the run here too, before the
    // drive is touched.
    if (run.summary.open_stream() != 0) return -1;

    // The clean-up closes whatever streams were made; only memory can be
    // missing for a stream on a file that is open.
    channels.output_file = output.release();
    channels.layer_log_stream = channels.output_file;
    if (settings.cdb_list_enabled) channels.cdb_list_file = cdb_list.release();
    if (channels.output_file == nullptr || (settings.cdb_list_enabled && channels.cdb_list_file == nullptr)) {
        frontend::print_to_streams(
            channels.error_console, nullptr, "ERROR: unable to open \"%s\" for output\n",
            channels.output_file == nullptr ? settings.output_file_name.c_str() : settings.cdb_list_file_name.c_str());
        return -1;
    }
    if (settings.cdb_list_enabled) {
        // One line per command: a large buffer keeps the log off the command path.
        constexpr std::size_t CDB_LIST_BUFFER_SIZE = 1 << 16;
        run.cdb_list_buffer.reset(new (std::nothrow) char[CDB_LIST_BUFFER_SIZE]);
        if (run.cdb_list_buffer)
            std::setvbuf(channels.cdb_list_file, run.cdb_list_buffer.get(), _IOFBF, CDB_LIST_BUFFER_SIZE);
        session.set_cdb_list_file(channels.cdb_list_file);
    }

    if (session.initialize(scsi::Session::Breaks::caught) != 0) return -1;

    const port::ScsiAddress target{settings.host_adapter_number, settings.bus_number, settings.target_id, settings.lun};
    if (session.select_target(target) != 0) return -1;
    if (settings.block_size_from_mode_sense) {
        // Kept even when it is refused: the summary shows what the drive said.
        const int result = tape::read_block_size(*run.drive, settings.max_transfer_length, run.block_size);
        run.summary.note_transfer_in_force(run.transfer_before_plan());
        if (result != 0) return result;
    }
    if (tape::check_path_transfer_limit(*run.drive, run.block_size, settings.max_transfer_length) != 0) return -1;
    return tape::check_variable_block_limit(*run.drive, run.block_size, settings.max_transfer_length);
}

}  // namespace zv::driver
