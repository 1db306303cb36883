/*
 * Turns the settings' transfer length and data amount into a plan of whole commands and status
 * intervals, printing a warning for each cut it makes. plan_transfers first resets the plan. It
 * then cuts the length to whole blocks, checks a block size read from the drive against the CDB
 * fields, and counts the commands, refusing a count above 32 bits. Next it cuts the amount to
 * whole commands. Finally it either splits the run into status intervals through
 * plan_status_intervals or treats the whole run as one interval. settings_in_force and
 * transfer_in_force carry the cut values to the summaries without touching the parsed settings.
 */
#include "driver/plan.h"

#include <cmath>
#include <cstdint>

#include "frontend/output/output.h"
#include "scsi/cdb.h"

namespace zv::driver {

using frontend::print_to_streams;

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

}  // namespace

std::uint32_t count_from_double(double value) {
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    // Below 2^63 in size the int64 cast is defined; larger values, infinities and NaN give 0
    // instead.
    if (std::isnan(value) || value >= LIMIT || value < -LIMIT) return 0;
    // Only the low 32 bits survive: 5000000000.7 becomes 5000000000, then 705032704, and -1.5
    // becomes -1, then 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// A copy, so the parsed settings stay as they were.
frontend::TestSettings settings_in_force(const frontend::TestSettings& settings, const TransferInForce& in_force) {
    frontend::TestSettings shown = settings;
    shown.logical_block_size = in_force.block_size;
    shown.max_transfer_length = in_force.length;
    shown.data_amount_mb = in_force.amount_mb;
    return shown;
}

TransferInForce transfer_in_force(const TransferPlan& plan) {
    return TransferInForce{plan.command.block_size, plan.command.length, plan.amount_mb};
}

namespace {

// Status intervals of the settings' size, as whole commands, and the amount
// cut to whole intervals.
void plan_status_intervals(TransferPlan& plan, const frontend::TestSettings& settings,
                           frontend::OutputChannels& channels) {
    const double length = static_cast<double>(plan.command.length);
    // Truncated to whole commands: 10 MB in commands of 0x30000 bytes gives 10485760 / 196608 =
    // 53.3, so 53, and interval_mb becomes 53 × 196608 / 1048576 = 9.9375.
    plan.commands_per_interval = count_from_double(settings.status_interval_mb * BYTES_PER_MB / length);
    plan.interval_mb = static_cast<double>(plan.commands_per_interval) * length / BYTES_PER_MB;
    // No interval without a command: the division by an interval of 0 MB
    // would give no meaningful count.
    plan.interval_count = plan.commands_per_interval == 0 ? 0 : count_from_double(plan.amount_mb / plan.interval_mb);

    const double total = static_cast<double>(plan.interval_count) * plan.interval_mb;
    // 53 × 5 = 265 commands and 49.6875 MB; the command left over beyond the last whole interval
    // is dropped.
    const std::uint32_t commands = plan.commands_per_interval * plan.interval_count;

    if (plan.interval_mb != settings.status_interval_mb) {
        print_to_streams(channels.console, channels.output_file,
                         "WARNING: the amount of data to write/read per status interval is not an even\r\n");
        print_to_streams(channels.console, channels.output_file,
                         "multiple of the maximum write/read data transfer length (amount truncated to\r\n");
        print_to_streams(channels.console, channels.output_file, "%.3f MB)\r\n", plan.interval_mb);
    }
    if (total != plan.amount_mb) {
        print_to_streams(channels.console, channels.output_file,
                         "WARNING: the total amount of data to write/read is not an even multiple of the\r\n");
        print_to_streams(channels.console, channels.output_file,
                         "amount of data to write/read per status interval (total amount truncated to\r\n");
        print_to_streams(channels.console, channels.output_file, "%.3f MB)\r\n", total);
    }
    // Both totals shrink to whole intervals, so the phases run exactly interval_count ×
    // commands_per_interval commands.
    plan.amount_mb = total;
    plan.total_commands = commands;
    channels.flush_report_files();
}

}  // namespace

int plan_transfers(TransferPlan& plan, const frontend::TestSettings& settings, std::uint32_t block_size,
                   frontend::OutputChannels& channels) {
    // Reset first, so that after a refusal transfer_in_force shows only what this call has set so
    // far.
    plan = TransferPlan{};
    plan.command.block_size = block_size;
    plan.amount_mb = settings.data_amount_mb;
    // Variable block mode counts in bytes.
    const std::uint32_t unit = block_size > 0 ? block_size : 1;

    // Cut down to whole blocks: 0x30001 with 512-byte blocks gives 0x30000; in variable block mode
    // (unit 1) the length stays as given.
    plan.command.length = settings.max_transfer_length / unit * unit;
    const std::uint32_t length = plan.command.length;
    if (length != settings.max_transfer_length) {
        print_to_streams(channels.console, channels.output_file,
                         "WARNING: the maximum write/read data transfer length is not an even multiple of\r\n");
        print_to_streams(channels.console, channels.output_file,
                         "the logical block size (length truncated to 0x%lX bytes)\r\n",
                         static_cast<unsigned long>(length));
    }

    // The option parser checked the given block size against the 24-bit CDB
    // fields; one read from the drive is checked here.
    const char* error =
        settings.block_size_from_mode_sense ? scsi::cdb::transfer_field_error(block_size, length) : nullptr;
    if (error != nullptr) {
        print_to_streams(channels.console, channels.output_file, "%s\r\n", error);
        channels.flush_report_files();
        return -1;
    }

    // In variable block mode this equals the byte length.
    plan.command.blocks_per_command = length / unit;
    // A count that does not fit 32 bits would wrap to a small one, and the
    // run would test far less than asked (or nothing) and pass.
    const double commands = std::floor(plan.amount_mb * BYTES_PER_MB / static_cast<double>(length));
    // Checked before count_from_double, which would keep only the low 32 bits. A length cut to 0
    // with a nonzero amount gives infinity here and is refused the same way.
    if (commands > static_cast<double>(UINT32_MAX)) {
        print_to_streams(channels.console, channels.output_file,
                         "ERROR: %.0f MB in commands of 0x%lX bytes needs more than 4294967295 commands\r\n",
                         plan.amount_mb, static_cast<unsigned long>(length));
        channels.flush_report_files();
        return -1;
    }
    plan.total_commands = count_from_double(commands);

    // The amount carried by the whole commands, e.g. 266 × 196608 bytes = 49.875 MB.
    const double amount = static_cast<double>(length) * static_cast<double>(plan.total_commands) / BYTES_PER_MB;
    if (amount != plan.amount_mb) {
        print_to_streams(channels.console, channels.output_file,
                         "WARNING: the total amount of data to write/read is not an even multiple of the\r\n");
        print_to_streams(channels.console, channels.output_file,
                         "maximum write/read data transfer length (amount truncated to %.3f MB)\r\n", amount);
        plan.amount_mb = amount;
    }

    // Intervals apply only when "/sdint" was given, is at least 1 MB and fits within the
    // already-cut amount.
    if (settings.status_interval_given && settings.status_interval_mb >= 1.0 &&
        settings.status_interval_mb <= plan.amount_mb) {
        plan_status_intervals(plan, settings, channels);
    } else {
        // Otherwise a single interval covers every command.
        plan.commands_per_interval = plan.total_commands;
        plan.interval_mb = plan.amount_mb;
        plan.interval_count = 1;
    }

    channels.flush_report_files();
    return 0;
}

}  // namespace zv::driver
