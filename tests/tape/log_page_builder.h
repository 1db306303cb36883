// LOG SENSE answers as a drive builds them: the page header, then
// parameters of code, control byte 60h, length and value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "fake_port.h"

namespace zv::test {

inline Bytes log_page(std::uint8_t page, const Bytes& body) {
    Bytes data = {page, 0x00, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

// Parameters of a log page: code and value bytes.
inline Bytes parameters(std::initializer_list<std::pair<std::uint16_t, Bytes>> list) {
    Bytes body;
    for (const auto& [code, value] : list) {
        body.push_back(static_cast<std::uint8_t>(code >> 8));
        body.push_back(static_cast<std::uint8_t>(code));
        body.push_back(0x60);
        body.push_back(static_cast<std::uint8_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    return body;
}

// A counter's value in width bytes, big-endian.
inline Bytes counter(std::uint64_t value, int width = 4) {
    Bytes bytes(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return bytes;
}

}  // namespace zv::test
