// The least a program can do to move test data through a Linux tape node with
// SG_IO: WRITE(6) or READ(6) of one transfer length, over and over, from or
// into one page-aligned buffer, with nothing else per command (no compare, no
// progress, no bookkeeping). tools/realbench.sh compares zvtape's rates on a
// real SCSI stack with this program's (and with dd's).
//
//   zvbench_sgloop NODE write|read TRANSFER_LENGTH MEGABYTES BLOCK_SIZE
//
// BLOCK_SIZE 0 is variable block mode (one record per command), otherwise
// fixed blocks of that size (TRANSFER_LENGTH / BLOCK_SIZE per command). Before
// the timed commands it rewinds and sets the block mode with MODE SELECT(6),
// as zvtape does before its test. Prints "NS MB": the nanoseconds from before
// the first data command to after the last one, and the MB (of 1,048,576
// bytes) they moved. Exit status 1 when a command fails (its sense on
// standard error), 2 on a usage error.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr std::uint64_t MB = 1048576;
constexpr unsigned TIMEOUT_MS = 900000;

int fd = -1;
unsigned char sense[64];

// One command; false (with what came back on standard error) unless it ended
// with good status and moved all of its data.
bool send(const char* what, const unsigned char (&cdb)[6], int direction, void* buffer, unsigned length) {
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = direction;
    header.cmd_len = sizeof cdb;
    header.mx_sb_len = sizeof sense;
    header.dxfer_len = length;
    header.dxferp = buffer;
    header.cmdp = const_cast<unsigned char*>(cdb);
    header.sbp = sense;
    header.timeout = TIMEOUT_MS;
    if (ioctl(fd, SG_IO, &header) < 0) {
        std::fprintf(stderr, "zvbench_sgloop: %s: SG_IO: %s\n", what, std::strerror(errno));
        return false;
    }
    if (header.status == 0 && header.host_status == 0 && (header.driver_status & 0x0F) == 0 && header.resid == 0)
        return true;
    std::fprintf(stderr, "zvbench_sgloop: %s: status %02Xh host %02Xh driver %02Xh resid %d sense", what, header.status,
                 header.host_status, header.driver_status, header.resid);
    for (unsigned i = 0; i < header.sb_len_wr; ++i) std::fprintf(stderr, " %02X", sense[i]);
    std::fprintf(stderr, "\n");
    return false;
}

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

unsigned long number(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool writing = argc == 6 && std::strcmp(argv[2], "write") == 0;
    const bool reading = argc == 6 && std::strcmp(argv[2], "read") == 0;
    const unsigned long length = argc == 6 ? number(argv[3]) : 0;
    const unsigned long megabytes = argc == 6 ? number(argv[4]) : 0;
    const unsigned long block_size = argc == 6 ? number(argv[5]) : 1;
    const unsigned long count = block_size == 0 ? length : length / (block_size > 0 ? block_size : 1);
    if (!(writing || reading) || length == 0 || megabytes == 0 || count == 0 || count > 0xFFFFFF ||
        (block_size != 0 && (length % block_size != 0 || block_size > 0xFFFFFF))) {
        std::fprintf(stderr,
                     "usage: zvbench_sgloop NODE write|read TRANSFER_LENGTH MEGABYTES BLOCK_SIZE\n"
                     "  BLOCK_SIZE 0: variable block mode; else fixed blocks of that size,\n"
                     "  TRANSFER_LENGTH a whole number of them\n");
        return 2;
    }
    fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "zvbench_sgloop: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Through an sg node the kernel copies through the node's reserved
    // buffer when the transfer fits in it, and otherwise allocates (and
    // clears) pages for every command; st's node has no such buffer and
    // refuses the request, which changes nothing.
    int reserve = static_cast<int>(length);
    ioctl(fd, SG_SET_RESERVED_SIZE, &reserve);
    // Page-aligned and zeroed, as a buffer from dd or a page-aligned
    // allocation is: the kernel can map it for the transfer without a copy.
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, length) != 0) return 1;
    std::memset(buffer, 0, length);

    const unsigned char rewind[6] = {0x01, 0, 0, 0, 0, 0};
    unsigned char mode[12] = {0,
                              0,
                              0x10,
                              8,
                              0,
                              0,
                              0,
                              0,
                              0,
                              static_cast<unsigned char>(block_size >> 16),
                              static_cast<unsigned char>(block_size >> 8),
                              static_cast<unsigned char>(block_size)};
    const unsigned char mode_select[6] = {0x15, 0x10, 0, 0, sizeof mode, 0};
    const unsigned char fixed = block_size != 0 ? 1 : 0;
    const unsigned char data[6] = {static_cast<unsigned char>(writing ? 0x0A : 0x08),
                                   fixed,
                                   static_cast<unsigned char>(count >> 16),
                                   static_cast<unsigned char>(count >> 8),
                                   static_cast<unsigned char>(count),
                                   0};
    if (!send("REWIND", rewind, SG_DXFER_NONE, nullptr, 0) ||
        !send("MODE SELECT", mode_select, SG_DXFER_TO_DEV, mode, sizeof mode))
        return 1;

    const std::uint64_t commands = std::uint64_t{megabytes} * MB / length;
    const int direction = writing ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    const char* const what = writing ? "WRITE(6)" : "READ(6)";
    const std::int64_t start = now_ns();
    for (std::uint64_t i = 0; i < commands; ++i)
        if (!send(what, data, direction, buffer, static_cast<unsigned>(length))) return 1;
    const std::int64_t ns = now_ns() - start;
    std::printf("%lld %.6f\n", static_cast<long long>(ns), static_cast<double>(commands * length) / MB);
    std::free(buffer);
    close(fd);
    return 0;
}
