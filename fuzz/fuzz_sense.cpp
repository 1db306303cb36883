// The sense decoder on any bytes, fixed and descriptor format alike. The
// input is an exact-size heap copy, so a read past the bytes that arrived is
// an address-sanitizer error; and the fields must be the same when the bytes
// past the additional sense length are not there at all, so nothing is read
// past that length either. The summary's texts follow the same fields.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/summary.h"
#include "scsi/sense.h"

namespace {

// An exact-size copy of the first size bytes (one byte for none, so that
// malloc gives a pointer the sanitizer tracks).
std::uint8_t* copy_of(const std::uint8_t* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
    if (bytes == nullptr) std::abort();
    if (size > 0) std::memcpy(bytes, data, size);
    return bytes;
}

bool same(const zv::scsi::SenseFields& a, const zv::scsi::SenseFields& b) {
    return a.format == b.format && a.has_key == b.has_key && a.has_code == b.has_code &&
           a.information_valid == b.information_valid && a.key == b.key && a.flags == b.flags &&
           a.code.asc == b.code.asc && a.code.ascq == b.code.ascq && a.information == b.information;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zv::scsi::SenseFields;
    using zv::scsi::SenseFormat;
    std::uint8_t* arrived = copy_of(data, size);
    const SenseFields fields = zv::scsi::decode_sense(arrived, size);

    // What a field needs comes with it.
    if (fields.format == SenseFormat::none &&
        (fields.has_key || fields.has_code || fields.information_valid || fields.flags != 0))
        __builtin_trap();
    if (fields.has_code && !fields.has_key) __builtin_trap();
    if (fields.key > 0x0F || (fields.flags & ~0xE0) != 0) __builtin_trap();

    // The same fields from the bytes the additional sense length covers.
    const std::size_t covered = size >= 8 ? std::min<std::size_t>(size, 8u + data[7]) : size;
    std::uint8_t* within = copy_of(data, covered);
    if (!same(zv::scsi::decode_sense(within, covered), fields)) __builtin_trap();

    const zv::driver::summary::DecodedSense decoded = zv::driver::summary::decode_sense(arrived, size);
    if (decoded.sense_key.has_value() != fields.has_key || decoded.asc.has_value() != fields.has_code ||
        decoded.sense_key_text.has_value() != fields.has_key)
        __builtin_trap();
    std::free(within);
    std::free(arrived);
    return 0;
}
