/*
 * Turns the raw bytes of an INQUIRY answer and of VPD page 80h into text fields that never read
 * past the bytes that arrived. IdentityField copies one clipped slice, SerialNumberPage classifies
 * the page header before taking its serial field, and DriveIdentity cuts vendor, product and
 * revision at fixed INQUIRY offsets.
 */
#include "scsi/identity.h"

#include "scsi/port/codes.h"

namespace zv::scsi {

namespace {

constexpr std::uint32_t VPD_HEADER_SIZE = 4;

std::string up_to_zero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

IdentityField::IdentityField(const std::uint8_t* data, std::uint32_t moved, std::uint32_t offset, std::uint32_t width)
    : width_(width) {
    if (data == nullptr || moved <= offset) return;
    // Clips to what arrived: with moved 20, offset 16 and width 16, only 4 bytes are kept.
    const std::uint32_t arrived = moved - offset < width ? moved - offset : width;
    bytes_.assign(reinterpret_cast<const char*>(data + offset), arrived);
}

std::string IdentityField::text() const { return up_to_zero(bytes_); }

std::string IdentityField::trimmed() const {
    const std::string shown = text();
    const std::size_t first = shown.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

std::string IdentityField::right_trimmed() const {
    std::string shown = text();
    shown.erase(shown.find_last_not_of(' ') + 1);  // npos + 1 is 0: all blanks
    return shown;
}

std::string printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return shown;
}

SerialNumberPage::SerialNumberPage(const std::uint8_t* data, std::uint32_t moved) : moved_(moved) {
    if (data == nullptr || moved < VPD_HEADER_SIZE) {
        state_ = State::short_header;
        return;
    }
    if (data[1] != vpd::UNIT_SERIAL_NUMBER) {
        state_ = State::other_page;
        return;
    }
    // The page length is big-endian in bytes 2 and 3.
    page_length_ = (std::uint32_t{data[2]} << 8) | data[3];
    // With moved 10 and page length 20, the state is short_page and the serial keeps the 6 bytes
    // that arrived.
    state_ = page_length_ > moved - VPD_HEADER_SIZE ? State::short_page : State::whole;
    serial_ = IdentityField(data, moved, VPD_HEADER_SIZE, page_length_);
}

DriveIdentity::DriveIdentity(const std::uint8_t* inquiry, std::uint32_t moved)
    : vendor_(inquiry, moved, VENDOR_OFFSET, VENDOR_WIDTH),
      product_(inquiry, moved, PRODUCT_OFFSET, PRODUCT_WIDTH),
      revision_(inquiry, moved, REVISION_OFFSET, REVISION_WIDTH) {}

std::string DriveIdentity::identification() const {
    // A field cut short by an early end is joined as it is, so the later fields shift left.
    return up_to_zero(vendor_.bytes() + product_.bytes() + revision_.bytes());
}

}  // namespace zv::scsi
