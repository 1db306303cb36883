// The drive's identity as it answered: vendor, product and revision of its
// standard INQUIRY data and its unit serial number (VPD page 80h). Parsed
// once, from the bytes that arrived; each printer renders the fields its own
// way (the report header pads and cuts them, the health section trims them,
// zvscan shows the INQUIRY bytes as they lie).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::scsi {

// One text field of an answer: the bytes of it that arrived, at most its
// width, zero bytes included.
class IdentityField {
public:
    IdentityField() = default;
    // The field of width bytes at offset of an answer of which moved bytes
    // arrived; reads no byte at or past moved.
    IdentityField(const std::uint8_t* data, std::uint32_t moved, std::uint32_t offset, std::uint32_t width);

    const std::string& bytes() const { return bytes_; }
    std::size_t arrived() const { return bytes_.size(); }
    std::uint32_t width() const { return width_; }
    // Up to the first zero byte (the fields follow each other without one;
    // a cleared buffer has one at once).
    std::string text() const;
    // text() without the blanks around it.
    std::string trimmed() const;
    // text() without its trailing blanks.
    std::string right_trimmed() const;

private:
    std::string bytes_;
    std::uint32_t width_ = 0;
};

// A drive's text as a report line shows it: a byte outside 20h-7Eh (a line
// feed, an ESC) becomes "?", so it can neither split a line nor reach the
// terminal as a control sequence.
std::string printable(std::string_view text);

// The unit serial number page (VPD 80h) as it arrived.
class SerialNumberPage {
public:
    enum class State : std::uint8_t {
        not_read,
        short_header,  // fewer than the 4 header bytes arrived
        other_page,    // the answer is another page
        short_page,    // the page length runs past the bytes that arrived
        whole,
    };

    SerialNumberPage() = default;
    // From a page of which moved bytes arrived.
    SerialNumberPage(const std::uint8_t* data, std::uint32_t moved);

    State state() const { return state_; }
    std::uint32_t moved() const { return moved_; }
    // The page length of the header (short_page, whole).
    std::uint32_t page_length() const { return page_length_; }
    // The serial number's bytes: as many as the page length says, at most
    // what arrived (short_page, whole).
    const IdentityField& serial() const { return serial_; }

private:
    State state_ = State::not_read;
    std::uint32_t moved_ = 0;
    std::uint32_t page_length_ = 0;
    IdentityField serial_;
};

class DriveIdentity {
public:
    // Where the fields lie in standard INQUIRY data, and their widths.
    static constexpr std::uint32_t VENDOR_OFFSET = 8;
    static constexpr std::uint32_t VENDOR_WIDTH = 8;
    static constexpr std::uint32_t PRODUCT_OFFSET = 16;
    static constexpr std::uint32_t PRODUCT_WIDTH = 16;
    static constexpr std::uint32_t REVISION_OFFSET = 32;
    static constexpr std::uint32_t REVISION_WIDTH = 4;

    // Nothing arrived: every field empty.
    DriveIdentity() = default;
    // From standard INQUIRY data of which moved bytes arrived (data may be
    // null when nothing did).
    DriveIdentity(const std::uint8_t* inquiry, std::uint32_t moved);

    const IdentityField& vendor() const { return vendor_; }
    const IdentityField& product() const { return product_; }
    const IdentityField& revision() const { return revision_; }
    // Vendor, product and revision as they follow each other in the answer
    // (bytes 8 to 35), up to the first zero byte.
    std::string identification() const;

    // Adds the unit serial number page, of which moved bytes arrived.
    void set_serial_page(const std::uint8_t* data, std::uint32_t moved) { serial_page_ = {data, moved}; }
    const SerialNumberPage& serial_page() const { return serial_page_; }

private:
    IdentityField vendor_;
    IdentityField product_;
    IdentityField revision_;
    SerialNumberPage serial_page_;
};

}  // namespace zv::scsi
