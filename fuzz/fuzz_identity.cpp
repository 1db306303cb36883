// The drive's identity: standard INQUIRY data and the unit serial number
// page (VPD 80h). The first byte picks the answer; the rest is what arrived,
// in a heap block of exactly its size, so the address sanitizer stops any
// read past the bytes moved. No field may hold more than arrived or than its
// width, and the report header printed from it must hold nothing but
// printable text and line ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/report_header.h"
#include "fuzz/harness.h"
#include "scsi/identity.h"

namespace {

using zv::fuzz::check;

void check_field(const zv::scsi::IdentityField& field, std::uint32_t moved, std::uint32_t offset) {
    check(field.arrived() <= field.width());
    check(field.arrived() == 0 || offset + field.arrived() <= moved);
    check(field.text().size() <= field.arrived());
    check(field.trimmed().size() <= field.right_trimmed().size());
    for (const char c : zv::scsi::printable(field.bytes()))
        check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E);
}

void check_header(const zv::scsi::DriveIdentity& identity) {
    zv::fuzz::printed_text(
        [&identity](zv::frontend::OutputChannels& channels) { zv::frontend::print_report_header(channels, identity); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zv::fuzz::enter_scratch_directory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    const bool serial_page = (input[0] & 1) != 0;
    const auto moved = static_cast<std::uint32_t>(size - 1);
    const zv::fuzz::ExactBytes arrived(input + 1, moved);
    const std::uint8_t* const data = arrived.data();

    using zv::scsi::DriveIdentity;
    DriveIdentity identity(serial_page ? nullptr : data, serial_page ? 0 : moved);
    if (serial_page) {
        identity.set_serial_page(data, moved);
        const zv::scsi::SerialNumberPage& page = identity.serial_page();
        using State = zv::scsi::SerialNumberPage::State;
        check(page.state() != State::not_read && page.moved() == moved);
        check((page.state() == State::short_header) == (moved < 4));
        const bool has_serial = page.state() == State::whole || page.state() == State::short_page;
        if (!has_serial) check(page.serial().arrived() == 0);
        if (page.state() == State::whole) check(page.serial().arrived() == page.page_length());
        if (page.state() == State::short_page) check(page.serial().arrived() == moved - 4);
        check_field(page.serial(), moved, 4);
    } else {
        check_field(identity.vendor(), moved, DriveIdentity::VENDOR_OFFSET);
        check_field(identity.product(), moved, DriveIdentity::PRODUCT_OFFSET);
        check_field(identity.revision(), moved, DriveIdentity::REVISION_OFFSET);
        check(identity.identification().size() <= 28);
    }
    check_header(identity);
    return 0;
}
