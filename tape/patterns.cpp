#include "tape/patterns.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/output/input_file.h"
#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::tape {

using frontend::print_to_streams;

namespace {

constexpr std::int16_t RANDOM_SEED = 0;

// The pseudo-random sequence: every seeding starts it afresh.
class RandomSequence {
public:
    explicit RandomSequence(std::int16_t seed) : state_(static_cast<std::uint32_t>(static_cast<std::int32_t>(seed))) {}
    std::uint32_t next() {
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFFu;
    }

private:
    std::uint32_t state_;
};

// The generator of the compressible pattern: a 64-bit LCG whose high half
// gives four bytes a step, so its literals cost less than "/drand"'s one
// byte a step.
class WideSequence {
public:
    explicit WideSequence(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // Uniform enough in low..high for lengths and distances.
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + static_cast<std::uint32_t>((std::uint64_t{next()} * (high - low + 1)) >> 32);
    }

private:
    std::uint64_t state_;
};

// The compressible pattern is literal runs from WideSequence, each followed
// by a copy of earlier bytes at most COPY_DISTANCE back, so that a history of
// 512 bytes (the short end of what drives keep: SLDC/ALDC about 1 KiB) finds
// every copy. An LZ compressor turns a run of l literals and its copy of m
// bytes into about l + MATCH_COST bytes, so with SEQUENCE_BYTES = l + m on
// average the ratio is SEQUENCE_BYTES / (l + MATCH_COST), and l follows from
// the ratio. Lengths vary by half around their means, so that no length or
// distance code gets cheap. A copy starts inside one of the last few literal
// runs: a fast compressor (lz4) indexes the positions it scans but not those
// inside its matches, and missed copies of copies took a fifth off its ratio
// at 10. Calibrated against zlib (level 6) and lz4 (default) on 1 MiB: both
// within 5 % of the ratio from 1.1 to 10 (tests/tape/compressible_test.cpp).
constexpr std::uint32_t COPY_DISTANCE = 512;
constexpr double SEQUENCE_BYTES = 256.0;
constexpr double MATCH_COST = 4.0;
constexpr std::uint32_t SHORTEST_COPY = 8;  // above every compressor's least match
constexpr std::uint32_t RECENT_RUNS = 8;

struct LiteralRun {
    std::uint32_t start;
    std::uint32_t length;
};

void write_literals(WideSequence& random, std::uint8_t* out, std::uint32_t count) {
    std::uint32_t done = 0;
    for (; done + 4 <= count; done += 4) {
        const std::uint32_t word = random.next();
        out[done] = static_cast<std::uint8_t>(word);
        out[done + 1] = static_cast<std::uint8_t>(word >> 8);
        out[done + 2] = static_cast<std::uint8_t>(word >> 16);
        out[done + 3] = static_cast<std::uint8_t>(word >> 24);
    }
    for (std::uint32_t word = random.next(); done < count; ++done, word >>= 8)
        out[done] = static_cast<std::uint8_t>(word);
}

// Copies count bytes from distance back; a copy longer than its distance
// repeats the distance's bytes, as an LZ decoder does.
void write_copy(std::uint8_t* out, std::uint32_t distance, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t piece = count < distance ? count : distance;
        std::memcpy(out, out - distance, piece);
        out += piece;
        count -= piece;
    }
}

}  // namespace

int allocate_buffer(DataBufferPointer& buffer, std::uint32_t size) {
    // Asked for as count x element size with a count below 65536: 0x10000
    // bytes become 32768 elements of 2 bytes.
    std::uint32_t count = size;
    std::uint32_t element_size = 1;
    while (count >= 65536) {
        count = count / 2 + count % 2;
        element_size *= 2;
    }
    const std::size_t bytes = std::size_t{count} * element_size;
    // On a page boundary, where calloc puts a large block 16 bytes past one:
    // the kernel maps a buffer straight into the command only when its
    // address meets the device queue's DMA alignment (512 bytes on some
    // adapters and USB bridges), and copies every command's data through a
    // buffer of its own otherwise; and it maps it page by page, one
    // scatter-gather segment each, so a buffer inside a page costs a segment
    // more, which can take a transfer at the path's limit over it.
    const long page = sysconf(_SC_PAGESIZE);
    void* memory = nullptr;
    if (posix_memalign(&memory, page > 0 ? static_cast<std::size_t>(page) : 4096, bytes) != 0) memory = nullptr;
    if (memory != nullptr) std::memset(memory, 0, bytes);
    buffer.reset(static_cast<std::uint8_t*>(memory));
    return buffer != nullptr ? 0 : -1;
}

int allocate_data_buffers(Drive& drive, std::uint32_t length) {
    const frontend::OutputChannels& channels = drive.channels;
    int result = 0;
    if (allocate_buffer(drive.buffers.pattern, length) != 0) {
        print_to_streams(channels.console, channels.output_file,
                         "ERROR: unable to allocate data buffer 1 (0x%lX bytes)\r\n",
                         static_cast<unsigned long>(length));
        result = -1;
    } else if (allocate_buffer(drive.buffers.read_data, length) != 0) {
        drive.buffers.pattern.reset();
        print_to_streams(channels.console, channels.output_file,
                         "ERROR: unable to allocate data buffer 2 (0x%lX bytes)\r\n",
                         static_cast<unsigned long>(length));
        result = -1;
    }
    drive.channels.flush_report_files();
    return result;
}

int set_data_pattern(Drive& drive, const CommandTransfer& transfer) {
    const frontend::OutputChannels& channels = drive.channels;
    const frontend::TestSettings& settings = drive.settings;
    const std::uint32_t length = transfer.length;
    const std::uint32_t block = transfer.block_size;
    std::uint8_t* buffer = drive.buffers.pattern.get();
    int result = 0;

    switch (settings.data_pattern) {
    case frontend::PATTERN_RANDOM:
        if (settings.random_repeat && block > 0) {
            print_to_streams(channels.console, channels.output_file,
                             "setting pseudo-random data pattern (seed = %d; repeat every 0x%lX bytes)\r\n",
                             static_cast<int>(RANDOM_SEED), static_cast<unsigned long>(block));
            result = randomize_buffer(channels, RANDOM_SEED, buffer, length, 0, block);
            if (result == 0) {
                for (std::uint32_t offset = block; offset < length; offset += block) {
                    const std::uint32_t piece = length - offset < block ? length - offset : block;
                    std::memcpy(buffer + offset, buffer, piece);
                }
            }
        } else {
            print_to_streams(channels.console, channels.output_file,
                             "setting pseudo-random data pattern (seed = %d)\r\n", static_cast<int>(RANDOM_SEED));
            result = randomize_buffer(channels, RANDOM_SEED, buffer, length, 0, length);
        }
        break;
    case frontend::PATTERN_COMPRESSIBLE:
        // One sequence over the command's bytes, as "/drand" without its
        // repeat: a block repeated would give a compressor whose history
        // spans a block more than the ratio.
        print_to_streams(channels.console, channels.output_file,
                         "setting compressible pseudo-random data pattern (seed = %d; ratio = %.2f to 1)\r\n",
                         static_cast<int>(RANDOM_SEED), settings.compressible_ratio);
        fill_compressible(buffer, length, settings.compressible_ratio, static_cast<std::uint64_t>(RANDOM_SEED));
        break;
    case frontend::PATTERN_USER_FILE: {
        print_to_streams(channels.console, channels.output_file,
                         "setting user-defined data pattern (input file = \"%s\")\r\n",
                         settings.pattern_file_name.c_str());
        std::uint32_t count = length;
        result = load_buffer_from_file(channels, settings.pattern_file_name.c_str(), buffer, length, count);
        break;
    }
    default:
        // The buffer keeps the zeros of its allocation.
        print_to_streams(channels.console, channels.output_file, "setting null data pattern\r\n");
        break;
    }
    drive.channels.flush_report_files();
    return result;
}

int randomize_buffer(const frontend::OutputChannels& channels, std::int16_t seed, std::uint8_t* buffer,
                     std::uint32_t buffer_length, std::uint32_t offset, std::uint32_t count) {
    if (buffer == nullptr || buffer_length == 0) {
        print_to_streams(channels.console, channels.output_file,
                         "ERROR: NULL buffer or zero buffer length (buffer not randomized)\r\n");
        return -1;
    }
    if (offset > buffer_length) offset = 0;
    std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
    if (count == 0 || end > buffer_length) end = buffer_length;
    RandomSequence random(seed);
    for (std::uint64_t position = offset; position < end; ++position) {
        buffer[position] = static_cast<std::uint8_t>(random.next());
    }
    return 0;
}

void fill_compressible(std::uint8_t* buffer, std::uint32_t count, double ratio, std::uint64_t seed) {
    WideSequence random(seed);
    if (ratio <= 1.0) {
        write_literals(random, buffer, count);
        return;
    }
    const double literal_mean = std::max(SEQUENCE_BYTES / ratio - MATCH_COST, 1.0);
    const double copy_mean = std::max(SEQUENCE_BYTES - literal_mean, double{SHORTEST_COPY});
    // Each length is drawn from mean / 2 to 3 / 2 of the mean.
    const auto low = [](double mean, std::uint32_t least) {
        return std::max(static_cast<std::uint32_t>(mean / 2), least);
    };
    const std::uint32_t literal_low = low(literal_mean, 1);
    const std::uint32_t literal_high = static_cast<std::uint32_t>(std::lround(2 * literal_mean)) - literal_low;
    const std::uint32_t copy_low = low(copy_mean, SHORTEST_COPY);
    const std::uint32_t copy_high = static_cast<std::uint32_t>(std::lround(2 * copy_mean)) - copy_low;
    LiteralRun recent[RECENT_RUNS] = {};
    std::uint32_t runs = 0;
    std::uint32_t position = 0;
    while (position < count) {
        const std::uint32_t literals = std::min(random.between(literal_low, literal_high), count - position);
        write_literals(random, buffer + position, literals);
        position += literals;
        if (position >= count) break;
        const std::uint32_t copy = std::min(random.between(copy_low, copy_high), count - position);
        // The copy starts in one of the last literal runs within reach.
        recent[runs++ % RECENT_RUNS] = {position - literals, literals};
        const LiteralRun& source = recent[random.between(0, std::min(runs, RECENT_RUNS) - 1)];
        std::uint32_t distance = position - (source.start + random.between(0, source.length - 1));
        if (distance > COPY_DISTANCE) distance = random.between(1, literals);
        write_copy(buffer + position, distance, copy);
        position += copy;
    }
}

int load_buffer_from_file(const frontend::OutputChannels& channels, const char* file_name, std::uint8_t* buffer,
                          std::uint32_t buffer_length, std::uint32_t& count) {
    if (file_name == nullptr || buffer == nullptr || buffer_length == 0) {
        print_to_streams(channels.console, nullptr,
                         "ERROR: no file name, NULL buffer, or zero buffer length (buffer not loaded)\r\n");
        return -1;
    }
    if (count == 0 || count > buffer_length) count = buffer_length;

    std::size_t stored = 0;
    if (const frontend::InputFile file{std::fopen(file_name, "rb")}) stored = std::fread(buffer, 1, count, file.get());
    // An empty file has no byte to repeat: refused like one that cannot be
    // opened, rather than filling the buffer with a made-up value.
    if (stored == 0) {
        print_to_streams(channels.console, nullptr, "ERROR: cannot open \"%s\" for input\r\n", file_name);
        return -1;
    }
    // A short file repeats from its first byte; each copy doubles what is
    // already in place.
    while (stored < count) {
        const std::size_t piece = stored < count - stored ? stored : count - stored;
        std::memcpy(buffer + stored, buffer, piece);
        stored += piece;
    }
    return 0;
}

std::uint32_t compare_buffers(const std::uint8_t* read_data, const std::uint8_t* expected, std::uint32_t length) {
    if (std::memcmp(read_data, expected, length) == 0) return BUFFERS_EQUAL;
    for (std::uint32_t offset = 0; offset < length; ++offset) {
        if (read_data[offset] != expected[offset]) return offset;
    }
    return BUFFERS_EQUAL;
}

}  // namespace zv::tape
