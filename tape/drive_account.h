// The drive's own account of every status interval: what the drive says it
// did while the host moved the interval's data (bytes to or from the medium,
// metres of tape, data sets, retries, medium passes), read from the standard
// log pages it has. Set against the rate, it tells a drive that streams from
// one that stops, backs up and starts again (repositioning): more tape per
// gigabyte in the intervals where the rate fell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/output/output.h"
#include "tape/health.h"

namespace zv::tape {

class Drive;

// One interval as the drive counts it; a value whose page the drive lacks
// (or whose counter went back) is not known.
struct IntervalAccount {
    bool read = false;    // false: the pages could not be read (failure says why)
    std::string failure;  // empty when read
    bool has_medium_bytes = false;
    std::uint64_t medium_bytes = 0;  // to the medium (write), from it (read)
    bool has_host_bytes = false;
    std::uint64_t host_bytes = 0;  // from the host (write), to it (read)
    bool has_metres = false;
    std::uint64_t metres = 0;
    bool has_data_sets = false;
    std::uint64_t data_sets = 0;
    bool has_retries = false;
    std::uint64_t retries = 0;
    bool has_passes = false;
    std::uint64_t passes = 0;  // beginning- and middle-of-medium passes

    // Host bytes over medium bytes; false when either is unknown or nothing
    // reached the medium.
    bool compression_ratio(double& ratio) const;
};

// The end of a phase: tape metres per GB (1024 MB) of the data the host
// moved, and the intervals (numbered from 1) whose metres per GB rose above
// the phase's median by more than half.
struct PhaseAccount {
    bool known = false;  // every interval had its metres and moved data
    double metres_per_gb = 0.0;
    std::vector<std::uint32_t> repositioning;
};

// Reads the chosen pages once at the start of a phase and at the end of each
// interval; each reading is the next one's starting point. Nothing allocates
// once chosen.
class DriveAccount {
public:
    // The pages to read, chosen once before the test from those the drive
    // lists (the health section before it): 0Ch, 14h, 17h and 1Bh where it
    // has them. Inactive when it has none of them.
    void choose(const HealthSnapshot& before);
    bool active() const { return page_count_ != 0; }

    // The starting point of a phase. -1 only after a break.
    int begin_phase(Drive& drive, bool write_phase);
    // What the drive did since the last reading; moved_mb is what the host
    // moved in the interval (for the phase's metres per GB). -1 only after
    // a break; a failed read leaves the account unread and the next interval
    // counts from the last good reading.
    int end_interval(Drive& drive, double moved_mb, IntervalAccount& account);
    // The phase's tape metres per GB and its repositioning intervals; not
    // known when the phase never began (it ended at its filemarks).
    PhaseAccount end_phase();

private:
    static constexpr unsigned MAX_PAGES = 4;
    bool read_pages(Drive& drive, CounterPage* pages, std::string& failure);

    std::uint8_t pages_[MAX_PAGES] = {};
    unsigned page_count_ = 0;
    bool write_phase_ = true;
    bool has_start_ = false;
    CounterPage start_[MAX_PAGES];
    CounterPage now_[MAX_PAGES];
    std::vector<std::uint8_t> buffer_;
    // Per interval of the phase: metres and the MB the host moved (known
    // only while every interval had both).
    std::vector<double> metres_;
    std::vector<double> moved_mb_;
    bool phase_known_ = true;
    bool in_phase_ = false;
};

// "  drive: ..." after an interval's rate line, and the phase's line at its
// end, to the console and the output file.
void print_interval_account(frontend::OutputChannels& channels, const IntervalAccount& account, bool write_phase);
void print_phase_account(frontend::OutputChannels& channels, const PhaseAccount& account, bool write_phase);

}  // namespace zv::tape
