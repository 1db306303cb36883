// The mode parameter list, as a MODE SENSE answer or a MODE SELECT list
// reaches the emulated drive. The first byte picks which; the rest is what
// arrived, in a heap block of exactly its size, so the address sanitizer
// stops any read past it. A list read without fault must come out of the
// encoder as it went in, and every page found must lie within the list.
#include <cstdlib>
#include <cstring>

#include "fuzz/harness.h"
#include "scsi/port/mode_parameters.h"

using zv::fuzz::check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zv::fuzz::enter_scratch_directory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    using namespace zv::port;
    const ModeList kind = (input[0] & 1) != 0 ? ModeList::sense : ModeList::select;
    const std::size_t arrived = size - 1;
    const zv::fuzz::ExactBytes bytes(input + 1, arrived);
    const std::uint8_t* const data = bytes.data();

    ModeParameters list;
    const ModeListError error = decode_mode_parameters(data, arrived, kind, list);
    check(list.pages_length <= MODE_PAGES_CAPACITY && list.pages_length <= arrived);
    check(error == ModeListError::none || (!list.has_block_descriptor && list.pages_length == 0));
    check(list.block_length <= 0xFFFFFF && list.block_count <= 0xFFFFFF);
    for (unsigned code = 0; code < 64; ++code) {
        std::size_t length = 0;
        const std::uint8_t* page = list.page(static_cast<std::uint8_t>(code), length);
        if (page != nullptr) check(page >= list.pages && page + length <= list.pages + list.pages_length);
    }
    if (error == ModeListError::none) {
        std::uint8_t encoded[MODE_LIST_CAPACITY];
        const std::size_t written = encode_mode_parameters(list, kind, encoded, sizeof encoded);
        check(written >= MODE_HEADER_SIZE);
        ModeParameters again;
        check(decode_mode_parameters(encoded, written, kind, again) == ModeListError::none);
        check(again.has_block_descriptor == list.has_block_descriptor && again.block_length == list.block_length &&
              again.density_code == list.density_code && again.pages_length == list.pages_length &&
              std::memcmp(again.pages, list.pages, list.pages_length) == 0);
    }
    return 0;
}
