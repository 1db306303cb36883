// Number strings and the small text helpers shared by the option parser and
// the drive status configuration reader.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/output/numbers.h"
#include "frontend/output/output.h"

namespace zv::frontend {

namespace {

constexpr unsigned long long MAX_U32 = 0xFFFFFFFFull;

// strtoul of a 32-bit unsigned long: a negative number wraps modulo 2^32 and
// anything whose magnitude does not fit 32 bits gives 0xFFFFFFFF, on every
// host; too_large tells that last case apart from a real 0xFFFFFFFF.
std::uint32_t convert_u32(const char* text, int radix, char** end, bool& too_large) {
    // Skips leading blanks the same way strtoull does, to see the sign it will read.
    const char* first = text;
    while (std::isspace(static_cast<unsigned char>(*first))) ++first;
    const bool negative = *first == '-';

    errno = 0;
    // strtoull accepts a minus and negates the result in 64 bits: "-1" gives 2^64-1, whose
    // magnitude is then 1, and the result is 0xFFFFFFFF with too_large false.
    unsigned long long value = std::strtoull(text, end, radix);
    too_large = true;
    // ERANGE means the magnitude did not fit even 64 bits.
    if (errno == ERANGE) return static_cast<std::uint32_t>(MAX_U32);
    unsigned long long magnitude = negative ? 0ull - value : value;
    // For example "4294967296" has magnitude 2^32 and is reported too large.
    if (magnitude > MAX_U32) return static_cast<std::uint32_t>(MAX_U32);
    too_large = false;
    return static_cast<std::uint32_t>(negative ? (0ull - magnitude) & MAX_U32 : magnitude);
}

std::uint32_t parse_number(const OutputChannels& channels, char* text, bool& too_large) {
    too_large = false;
    if (text == nullptr || text[0] == '\0') return 0;

    int radix = 10;
    char* digits = text;
    // Compared whole, so "0b101" still takes the binary branch below.
    if (std::strcmp(text, "0b") == 0 || std::strcmp(text, "0d") == 0) {
        // Alone, these read as the hexadecimal digits b and d.
        radix = 16;
        // "0b" reads as hexadecimal "b", giving 11; "0d" gives 13.
        digits = text + 1;
    } else if (std::strncmp(text, "0o", 2) == 0) {
        radix = 8;
        digits = text + 2;
    } else if (std::strncmp(text, "0x", 2) == 0) {
        radix = 16;
        digits = text + 2;
    } else if (std::strncmp(text, "0b", 2) == 0) {
        radix = 2;
        digits = text + 2;
    } else if (std::strncmp(text, "0d", 2) == 0) {
        radix = 10;
        digits = text + 2;
    } else {
        // The text is known to be non-empty here, so the last index is valid.
        char& last = text[std::strlen(text) - 1];
        bool suffix = true;
        switch (std::tolower(static_cast<unsigned char>(last))) {
        case 'o': radix = 8; break;
        case 'h': radix = 16; break;
        case 'b': radix = 2; break;
        case 'd': radix = 10; break;
        default: suffix = false; break;
        }
        // The suffix is cut from the caller's own text: "1Fh" becomes "1F" in radix 16, giving 31.
        if (suffix) last = '\0';
    }

    // A prefix or suffix with no digits, such as "h" or "0x", gives 0.
    if (digits[0] == '\0') return 0;

    char* end = nullptr;
    std::uint32_t value = convert_u32(digits, radix, &end, too_large);
    // Characters left unread are reported, yet the value of the leading digits is still returned.
    if (end != nullptr && *end != '\0') {
        print_to_streams(channels.console, channels.layer_log_stream,
                         "ERROR: illegal character(s) in number string\r\n");
    }
    return value;
}

}  // namespace

std::uint32_t parse_number(const OutputChannels& channels, char* text) {
    bool too_large = false;
    return parse_number(channels, text, too_large);
}

bool parse_number_within(const OutputChannels& channels, char* text, std::uint32_t largest, std::uint32_t& value) {
    bool too_large = false;
    value = parse_number(channels, text, too_large);
    // Fails on a magnitude cut to 32 bits or on a value above largest.
    return !too_large && value <= largest;
}

bool cut_at_line_end(char* text) {
    // Cuts at the first CR or LF; with neither, the text is unchanged and the result is false.
    char* end = std::strpbrk(text, "\r\n");
    if (end == nullptr) return false;
    *end = '\0';
    return true;
}

void tabs_to_blanks(char* text) {
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '\t') *c = ' ';
    }
}

void ctrl_z_to_blanks(char* text) {
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '\x1a') *c = ' ';
    }
}

// A null on either side counts as unequal, even when both are null.
bool texts_equal(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace zv::frontend
