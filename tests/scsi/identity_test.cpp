// The drive's identity parsed once from the bytes that arrived, and the
// renderings its printers use. Every answer sits in a heap block of exactly
// the bytes that arrived, so the address sanitizer sees a read past them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrived.h"
#include "scsi/identity.h"

namespace zv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard INQUIRY data with the three fields, cut to moved bytes.
Bytes inquiry(const char (&fields)[29], std::size_t moved) {
    // Fields start at byte 8 and take 28 bytes: vendor 8, product 16, revision 4. The literal's
    // terminator, its 29th char, is therefore not copied, and resize then cuts the answer to the
    // bytes that arrived.
    Bytes bytes(36, 0);
    std::memcpy(bytes.data() + 8, fields, 28);
    bytes.resize(moved);
    return bytes;
}

TEST(DriveIdentity, FieldsAsFarAsTheyArrived) {
    struct Case {
        const char* name;
        Bytes answer;
        std::string vendor, product, revision;  // text(): up to a zero byte
        std::size_t product_arrived;
        std::string identification;
    };
    // clang-format off
    const Case cases[] = {
        {"whole", inquiry("ZENTROVA VIRTUAL TAPE   1.00", 36), "ZENTROVA", " VIRTUAL TAPE   ", "1.00", 16,
         "ZENTROVA VIRTUAL TAPE   1.00"},
        {"20 bytes: the product's start, no revision", inquiry("ZENTROVA VIRTUAL TAPE   1.00", 20), "ZENTROVA",
         " VIR", "", 4, "ZENTROVA VIR"},
        {"the vendor cut", inquiry("ZENTROVA VIRTUAL TAPE   1.00", 11), "ZEN", "", "", 0, "ZEN"},
        {"the header only", inquiry("ZENTROVA VIRTUAL TAPE   1.00", 8), "", "", "", 0, ""},
        {"nothing", {}, "", "", "", 0, ""},
        {"a zero byte ends a field and the identification",
         inquiry("ZV\0\0\0\0\0\0T\0PE            \0\0\0\0", 36), "ZV", "T", "", 16, "ZV"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrived answer(c.answer);
        const scsi::DriveIdentity identity(answer.data.get(), answer.moved);
        EXPECT_EQ(identity.vendor().text(), c.vendor);
        EXPECT_EQ(identity.product().text(), c.product);
        EXPECT_EQ(identity.revision().text(), c.revision);
        // Product bytes are 16-31, so an answer of 20 bytes leaves 4 of them, " VIR", and an
        // answer of 11 bytes leaves 3 vendor bytes, "ZEN".
        EXPECT_EQ(identity.product().arrived(), c.product_arrived);
        // The identification is the arrived field bytes run together with no separators, up to the
        // first zero byte. In the last case the zeros after "ZV" end it, even though "T" follows
        // in the product.
        EXPECT_EQ(identity.identification(), c.identification);
    }
    // A null pointer counts as nothing arrived, even with 36 bytes claimed.
    const scsi::DriveIdentity none(nullptr, 36);
    EXPECT_EQ(none.vendor().arrived(), 0u);
}

TEST(DriveIdentity, Renderings) {
    // The revision literal is split after \x1B, because a hex escape would otherwise take the
    // following 0 as another digit.
    const Arrived answer(
        inquiry("  ZV  \0X"
                "  VIRTUAL\nTAPE  "
                "1\x1B"
                "0 ",
                36));
    const scsi::DriveIdentity identity(answer.data.get(), answer.moved);
    // bytes() keeps all 8 vendor bytes, including the zero and the trailing X, while text() stops
    // at the zero.
    EXPECT_EQ(identity.vendor().bytes(), std::string("  ZV  \0X", 8));
    EXPECT_EQ(identity.vendor().text(), "  ZV  ");
    EXPECT_EQ(identity.vendor().trimmed(), "ZV");
    EXPECT_EQ(identity.vendor().right_trimmed(), "  ZV");
    EXPECT_EQ(identity.product().trimmed(), "VIRTUAL\nTAPE");
    // printable turns each byte outside the range from space to tilde into '?', as newline, ESC,
    // 0x7F, 0x80 and 0xFF show.
    EXPECT_EQ(scsi::printable(identity.product().trimmed()), "VIRTUAL?TAPE");
    EXPECT_EQ(scsi::printable(identity.revision().text()), "1?0 ");
    EXPECT_EQ(scsi::printable("\x7F\x80\xFF ~"), "??? ~");
    const Arrived blanks(inquiry("                            ", 36));
    const scsi::DriveIdentity blank(blanks.data.get(), blanks.moved);
    // A field of only spaces trims to empty from either side.
    EXPECT_EQ(blank.product().trimmed(), "");
    EXPECT_EQ(blank.product().right_trimmed(), "");
}

TEST(DriveIdentity, SerialNumberPage) {
    using State = scsi::SerialNumberPage::State;
    struct Case {
        const char* name;
        Bytes answer;
        State state;
        std::uint32_t page_length;
        std::string serial;  // trimmed()
    };
    // clang-format off
    const Case cases[] = {
        {"whole", {0x01, 0x80, 0x00, 0x06, ' ', 'S', 'N', '1', ' ', ' '}, State::whole, 6, "SN1"},
        {"a zero byte ends it", {0x01, 0x80, 0x00, 0x04, 'S', 'N', 0, 'X'}, State::whole, 4, "SN"},
        {"the length past the bytes that arrived", {0x01, 0x80, 0x00, 0x0A, 'S', 'N'}, State::short_page, 10, "SN"},
        {"more bytes than the length", {0x01, 0x80, 0x00, 0x02, 'S', 'N', 'X', 'Y'}, State::whole, 2, "SN"},
        {"another page", {0x01, 0x00, 0x00, 0x02, 'S', 'N'}, State::other_page, 0, ""},
        {"a short header", {0x01, 0x80, 0x00}, State::short_header, 0, ""},
        {"nothing", {}, State::short_header, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrived answer(c.answer);
        scsi::DriveIdentity identity;
        // Until set_serial_page is called the page is not_read.
        EXPECT_EQ(identity.serial_page().state(), State::not_read);
        identity.set_serial_page(answer.data.get(), answer.moved);
        const scsi::SerialNumberPage& page = identity.serial_page();
        // The header is four bytes: the page code at byte 1 and the page length in bytes 2-3. A
        // length of 0x0A asks for 10 bytes when only 2 arrived, giving short_page and cutting the
        // serial to "SN". Page code 0x00 gives other_page with length 0, and fewer than four bytes
        // give short_header.
        EXPECT_EQ(page.state(), c.state);
        EXPECT_EQ(page.moved(), answer.moved);
        EXPECT_EQ(page.page_length(), c.page_length);
        // A page length of 2 limits the serial to "SN", even though "XY" arrived after it.
        EXPECT_EQ(page.serial().trimmed(), c.serial);
    }
}

}  // namespace
}  // namespace zv::test
