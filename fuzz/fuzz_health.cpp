// The parsers of the drive's answers that "/health" reads. The first byte
// picks the answer (log page 00h, 2Eh, 02h, 03h, 0Ch, 14h, 17h or 1Bh, VPD
// page 80h, READ BLOCK LIMITS, standard INQUIRY data); the rest is what arrived, in a heap
// block of exactly its size, so the address sanitizer stops any read past the
// bytes moved. The answer must come out read or with a reason, never with
// half its values, and the section printed from it must hold nothing but
// printable text and line ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "tape/health.h"

namespace {

using zv::tape::PieceState;

using zv::fuzz::check;

// New answers go last, so that the seeds keep their meaning.
enum Answer : std::uint8_t {
    PAGES,
    TAPEALERT,
    WRITE_ERRORS,
    READ_ERRORS,
    SEQUENTIAL,
    SERIAL,
    LIMITS,
    IDENTITY,
    DEVICE_STATISTICS,
    VOLUME_STATISTICS,
    DATA_COMPRESSION,
    COUNT
};

// A piece that did not come out read says why, and has no values.
void check_outcome(PieceState state, const std::string& failure, bool has_values) {
    check(state == PieceState::read || state == PieceState::malformed || state == PieceState::failed ||
          state == PieceState::unsupported);
    if (state == PieceState::read) check(failure.empty());
    if (state == PieceState::malformed || state == PieceState::failed) check(!failure.empty() && !has_values);
}

void check_counters(std::uint8_t page, const std::uint8_t* data, std::uint32_t moved, zv::tape::CounterPage& page_out) {
    const PieceState state = zv::tape::parse_counter_page(page, data, moved, page_out);
    check(state == page_out.state && state != PieceState::unsupported);
    bool any = false;
    for (bool present : page_out.present) any = any || present;
    check_outcome(state, page_out.failure, any);
    // A counter needs a header, a parameter header and a value byte.
    if (any) check(moved >= 9);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zv::fuzz::enter_scratch_directory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    const auto which = static_cast<Answer>(input[0] % COUNT);
    const auto moved = static_cast<std::uint32_t>(size - 1);
    const zv::fuzz::ExactBytes arrived(input + 1, moved);
    const std::uint8_t* const data = arrived.data();

    zv::tape::HealthSnapshot snapshot;
    snapshot.answered = true;
    snapshot.pages_state = PieceState::read;  // so that the later pieces are printed
    switch (which) {
    case PAGES:
        snapshot.pages_state =
            zv::tape::parse_supported_pages(data, moved, snapshot.supported_pages, snapshot.pages_failure);
        check_outcome(snapshot.pages_state, snapshot.pages_failure, !snapshot.supported_pages.empty());
        check(snapshot.pages_state != PieceState::unsupported);
        if (snapshot.pages_state == PieceState::read) check(snapshot.supported_pages.size() + 4 <= moved);
        break;
    case TAPEALERT:
        snapshot.tapealert_state =
            zv::tape::parse_tapealert_page(data, moved, snapshot.tapealert_flags, snapshot.tapealert_failure);
        check_outcome(snapshot.tapealert_state, snapshot.tapealert_failure, snapshot.tapealert_flags != 0);
        check(snapshot.tapealert_state != PieceState::unsupported);
        break;
    case WRITE_ERRORS: check_counters(0x02, data, moved, snapshot.write_errors); break;
    case READ_ERRORS: check_counters(0x03, data, moved, snapshot.read_errors); break;
    case SEQUENTIAL: check_counters(0x0C, data, moved, snapshot.sequential); break;
    case DEVICE_STATISTICS: check_counters(0x14, data, moved, snapshot.device_statistics); break;
    case VOLUME_STATISTICS: check_counters(0x17, data, moved, snapshot.volume_statistics); break;
    case DATA_COMPRESSION: check_counters(0x1B, data, moved, snapshot.data_compression); break;
    case SERIAL:
        snapshot.serial_state = zv::tape::parse_serial_page(data, moved, snapshot.serial, snapshot.serial_failure);
        check_outcome(snapshot.serial_state, snapshot.serial_failure, !snapshot.serial.empty());
        if (snapshot.serial_state == PieceState::read) check(snapshot.serial.size() + 4 <= moved);
        break;
    case LIMITS:
        snapshot.limits_state = zv::tape::parse_block_limits(data, moved, snapshot.max_block_length,
                                                             snapshot.min_block_length, snapshot.limits_failure);
        check_outcome(snapshot.limits_state, snapshot.limits_failure,
                      snapshot.max_block_length != 0 || snapshot.min_block_length != 0);
        check(snapshot.limits_state == PieceState::read || snapshot.limits_state == PieceState::malformed);
        if (snapshot.limits_state == PieceState::read)
            check(moved >= 6 &&
                  (snapshot.max_block_length == 0 || snapshot.min_block_length <= snapshot.max_block_length));
        break;
    case IDENTITY:
    case COUNT: break;
    }
    // The identity from the same bytes, for the printing below.
    zv::tape::parse_identity(data, moved, snapshot);
    check(snapshot.vendor.size() <= 8 && snapshot.product.size() <= 16 && snapshot.revision.size() <= 4);

    const std::string printed = zv::fuzz::printed_text([&snapshot](zv::frontend::OutputChannels& channels) {
        zv::tape::print_health(channels, snapshot, nullptr);
        zv::tape::print_health(channels, snapshot, &snapshot);
    });
    // A malformed piece is one line that says why.
    for (const std::string* failure :
         {&snapshot.pages_failure, &snapshot.tapealert_failure, &snapshot.serial_failure, &snapshot.limits_failure})
        if (!failure->empty()) check(printed.find(*failure) != std::string::npos);
    for (const zv::tape::CounterSection& section : zv::tape::counter_sections()) {
        const std::string& failure = (snapshot.*section.counters).failure;
        if (!failure.empty()) check(printed.find(failure) != std::string::npos);
    }
    return 0;
}
