// One tape drive under test: its command session and what the tape
// operations learn and keep about it during a run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "frontend/output/output.h"
#include "scsi/session.h"
#include "tape/drive_status.h"
#include "tape/dsc_config.h"
#include "tape/settings.h"

namespace zv::tape {

// A buffer from the C allocator (posix_memalign, zeroed), freed with it.
struct FreeBuffer {
    void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};
using DataBufferPointer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

struct DataBuffers {
    DataBufferPointer pattern;    // what is written, and expected back
    DataBufferPointer read_data;  // what the drive returned
};

class Drive {
public:
    // settings: the run's settings as parsed, which outlive the drive; what
    // the plan fixed (block size, bytes per command) comes as parameters.
    Drive(scsi::Session& session, const frontend::TestSettings& settings)
        : scsi(session), settings(settings), channels(session.channels()) {}
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    scsi::Session& scsi;
    const frontend::TestSettings& settings;
    frontend::OutputChannels& channels;

    // Cleared when the drive says it does not know the command, so that
    // later unload/reload cycles do not send it again.
    bool prevent_allow_supported = true;
    bool load_unload_supported = true;

    // The drive status configuration of "/dsc", once loaded.
    DriveStatusConfig status_config;
    // Highest RWR and ECC percentages of the current iteration.
    double max_rwr_percentage = 0.0;
    double max_ecc_percentage = 0.0;
    // Counter values at the start of the current interval, by item number.
    double start_values[DSC_ITEM_COUNT] = {};
    // Where the printed status values also go (the run's summary), if anywhere.
    StatusValueObserver* status_value_observer = nullptr;

    DataBuffers buffers;

    // The target named in this drive's messages.
    unsigned target_id() const { return settings.target_id; }
    unsigned target_lun() const { return settings.lun; }
};

}  // namespace zv::tape
