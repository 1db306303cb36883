// The TapeAlert flags of SSC drives (log page 2Eh): number, name and the
// severity class the standard gives each one.
#pragma once

#include <cstdint>

namespace zv::tape {

enum class AlertSeverity { information, warning, critical };

struct TapeAlertFlag {
    const char* name;  // null: obsolete or reserved
    AlertSeverity severity;
};

constexpr unsigned TAPEALERT_FLAG_COUNT = 64;

// Flag 1 to 64; an obsolete or reserved number has a null name.
TapeAlertFlag tapealert_flag(unsigned number);
const char* severity_name(AlertSeverity severity);

// visit(number) for every flag set in flags (bit n-1: flag n), lowest first.
template <typename Visit>
void for_each_flag(std::uint64_t flags, Visit visit) {
    for (unsigned number = 1; number <= TAPEALERT_FLAG_COUNT; ++number)
        if ((flags & (std::uint64_t{1} << (number - 1))) != 0) visit(number);
}

}  // namespace zv::tape
