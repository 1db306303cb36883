// Whether this test program was built with the address sanitizer: its
// runtime keeps freed memory aside and does not mix with valgrind, so memory
// peaks and memcheck runs mean nothing there.
#pragma once

namespace zv::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

}  // namespace zv::test
