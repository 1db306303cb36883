// A drive's answer in a heap block of exactly the bytes that arrived, so the
// address sanitizer sees a parser that reads past them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zv::test {

struct Arrived {
    explicit Arrived(const std::vector<std::uint8_t>& bytes)
        : data(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]), moved(static_cast<std::uint32_t>(bytes.size())) {
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t moved;
};

}  // namespace zv::test
