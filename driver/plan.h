// Transfer planning.
#pragma once

#include <cstdint>

#include "frontend/output/output.h"
#include "tape/settings.h"
#include "tape/transfer.h"

namespace zv::driver {

// The test's commands and status intervals, computed once before the test
// from the settings and the block size in force; the settings stay as parsed.
struct TransferPlan {
    // The block size in force, the bytes per command (cut to whole blocks)
    // and the CDB's transfer length field.
    tape::CommandTransfer command;
    // The amount to move, cut to whole commands and whole intervals.
    double amount_mb = 0.0;
    std::uint32_t total_commands = 0;
    std::uint32_t commands_per_interval = 0;
    double interval_mb = 0.0;
    std::uint32_t interval_count = 0;
};

// The block size, bytes per command and amount in force as far as the run
// fixed them: the settings' own until start-up reads the drive's block size
// ("/lbsize ms") and planning cuts the length and the amount.
struct TransferInForce {
    std::uint32_t block_size = 0;
    std::uint32_t length = 0;
    double amount_mb = 0.0;
};

// The settings with those in force in place of the parsed ones: what the
// settings summary and the run summary show.
frontend::TestSettings settings_in_force(const frontend::TestSettings& settings, const TransferInForce& in_force);
// As far as this plan got.
TransferInForce transfer_in_force(const TransferPlan& plan);

// Plans the commands and status intervals of the settings in blocks of
// block_size (the settings' own, or the drive's for "/lbsize ms"), cutting
// the transfer length and the amount to what the commands can carry (with a
// warning each); 0, or -1 after the message. Either way the plan holds the
// block size, length and amount as far as planning cut them, for the
// summary to show.
int plan_transfers(TransferPlan& plan, const frontend::TestSettings& settings, std::uint32_t block_size,
                   frontend::OutputChannels& channels);

// Double to unsigned 32-bit count: truncated to 64 bits, low 32 kept; 2^63 or
// more, infinities and NaN give 0.
std::uint32_t count_from_double(double value);

}  // namespace zv::driver
