// Drive status monitoring: the drive's own counters around every interval.
#pragma once

#include <cstdint>

namespace zv::tape {

// The drive status values as they are printed, for whoever keeps them
// beside the report (the run's summary).
enum class StatusValue {
    compression_ratio,
    rwr_percentage,
    ecc_percentage,
    tape_position,
    read_write_retry_counter,
    tracking_retry_counter,
};
class StatusValueObserver {
public:
    virtual void note_status_value(StatusValue which, double value) = 0;

protected:
    ~StatusValueObserver() = default;
};

class Drive;

// moment: 0 start of an interval, 1 end; phase: 0 write, else read/compare;
// amount: bytes the interval moved (0.0 at the start).
int display_drive_status(Drive& drive, std::uint16_t moment, std::uint16_t phase, double amount);
int get_drive_status_value(Drive& drive, int item, double& value);

}  // namespace zv::tape
