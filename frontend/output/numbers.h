// Number strings and the small text helpers that the option parser and the
// drive status configuration reader share.
#pragma once

#include <cstdint>

#include "frontend/output/output.h"

namespace zv::frontend {

// Unsigned 32-bit number with radix prefixes/suffixes; may cut a suffix off
// the text. Null or empty gives 0.
std::uint32_t parse_number(const OutputChannels& channels, char* text);
// parse_number, and whether the number written fits 0 to largest: a value
// cut to 32 bits or beyond largest does not.
bool parse_number_within(const OutputChannels& channels, char* text, std::uint32_t largest, std::uint32_t& value);

bool cut_at_line_end(char* text);
void tabs_to_blanks(char* text);
void ctrl_z_to_blanks(char* text);
bool texts_equal(const char* a, const char* b);

}  // namespace zv::frontend
