// Transfer planning.
#pragma once

#include <cstdint>

#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::driver {

struct TransferPlan {
    std::uint32_t block_size = 0;
    std::uint32_t blocks_per_command = 0;
    std::uint32_t total_commands = 0;
    std::uint32_t commands_per_interval = 0;
    double interval_mb = 0.0;
    std::uint32_t interval_count = 0;
};

// Plans the commands and status intervals of the settings, cutting the
// transfer length and the amount to what the commands can carry (with a
// warning each); 0, or -1 after the message.
int plan_transfers(TransferPlan& plan, frontend::TestSettings& settings, frontend::OutputChannels& channels);
void plan_status_intervals(TransferPlan& plan, frontend::TestSettings& settings, frontend::OutputChannels& channels);

// Double to unsigned 32-bit count: truncated to 64 bits, low 32 kept; 2^63 or
// more, infinities and NaN give 0.
std::uint32_t count_from_double(double value);

}  // namespace zv::driver
