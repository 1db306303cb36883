// The write phase and the read/compare phase.
#pragma once

#include <cstdint>

namespace zv::driver {

// Figures for one phase or interval, filled in through the reference that write_interval and
// read_compare_interval take.
struct PhaseStatistics {
    std::uint32_t commands = 0;
    double seconds = 0.0;
    bool end_reached = false;
    double amount_mb = 0.0;
    double rate_kb_per_sec = 0.0;
};

class Run;
struct PhaseProgress;

int run_write_phase(Run& run);
int write_interval(Run& run, std::uint32_t blocks_per_command, PhaseStatistics& statistics);
int run_read_compare_phase(Run& run);
int read_compare_interval(Run& run, std::uint32_t blocks_per_command, const std::uint8_t* expected,
                          PhaseStatistics& statistics);
// The timer's start lives in the PhaseProgress: starting it needs a mutable progress, while
// reading the elapsed seconds takes a const one.
void start_interval_timer(PhaseProgress& progress);
double interval_timer_seconds(const PhaseProgress& progress);

}  // namespace zv::driver
