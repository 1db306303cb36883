// An emulated SSC tape drive: medium with records and filemarks, fixed and
// variable block modes, early warning and end of medium, load/unload, the
// counters that drive status monitoring reads (LOG SENSE pages 30h and 31h,
// REQUEST SENSE bytes 20-27, READ POSITION), the standard log pages a
// health check reads (error counters, sequential-access device, TapeAlert)
// and the statistics pages (device, volume, data compression) with the tape
// the drive moves and the repositions a slow host causes.
#pragma once

#include <chrono>
#include <vector>

#include "emulator/device.h"
#include "emulator/medium.h"

namespace zv::emulator {

class TapeDrive : public Device {
public:
    explicit TapeDrive(const DeviceConfig& config);

    const Medium& medium() const { return medium_; }
    // Data compression (DCE of mode page 0Fh), and the ratio in force: the
    // `compression` option while it is enabled, 1.0 (1000) while it is not.
    bool compression_enabled() const { return compression_enabled_; }
    std::uint32_t compression_milli() const { return compression_enabled_ ? options_.compression_milli : 1000; }

protected:
    void run(Command& command) override;
    void fill_vendor_sense(std::uint8_t* sense) override;
    void raise_tapealert(std::uint64_t flags) override { tapealert_ |= flags; }
    void fault_answered(std::uint8_t opcode, const FaultConfig& fault) override;
    double medium_share() const override { return 1000.0 / compression_milli(); }
    void reposition_fault() override { reposition(); }

private:
    bool ready(Command& c);
    void test_unit_ready(Command& c);
    void read(Command& c);
    void write(Command& c);
    void write_filemarks(Command& c);
    void space(Command& c);
    void mode_select(Command& c);
    void mode_sense(Command& c);
    void compression_page(std::uint8_t pc, std::uint8_t* page) const;
    void load_unload(Command& c);
    void prevent_allow(Command& c);
    void read_position(Command& c);
    void read_block_limits(Command& c);
    void log_select(Command& c);
    void log_sense(Command& c);
    void vendor_log_page(Command& c, std::uint8_t page, bool cumulative, std::uint32_t allocation);
    void standard_log_page(Command& c, std::uint8_t page, bool cumulative, std::uint32_t allocation);
    void space_blocks(Command& c, std::int32_t count);
    void space_filemarks(Command& c, std::int32_t count);
    void early_warning_check(Command& c);
    bool stop_at_mark(Command& c, std::uint32_t residue);
    struct LogParameter {
        std::uint16_t code;
        std::uint8_t control;
        std::uint8_t length;  // of the value: 1 to 8 bytes, big-endian
        std::uint64_t value;  // more than the length holds is sent as its largest value
    };
    void statistics_page(std::uint8_t page, std::vector<LogParameter>& parameters) const;
    void reset_counters();

    // Bytes to and from the medium: host bytes at the compression ratio in
    // force when they moved.
    std::uint64_t medium_written() const {
        return medium_written_before_ + (bytes_written_ - written_at_change_) * 1000 / compression_milli();
    }
    std::uint64_t medium_read() const {
        return medium_read_before_ + (bytes_read_ - read_at_change_) * 1000 / compression_milli();
    }
    std::uint64_t medium_moved() const { return medium_written() + medium_read(); }
    void set_compression(bool enabled);

    // The tape's motion. The head's place on the tape is a count of native
    // bytes along its wraps (forth on even wraps, back on odd ones); reads
    // and writes move it forward, so it is the run's start plus the medium
    // bytes since, and the data path only counts bytes.
    std::uint64_t head() const { return run_start_ + (medium_moved() - run_mark_); }
    std::uint64_t from_beginning(std::uint64_t place) const;
    std::uint64_t middles_between(std::uint64_t from, std::uint64_t to) const;
    std::uint64_t middle_passes() const { return middle_passes_ + middles_between(run_start_, head()); }
    std::uint64_t metres_mm() const;
    // Rewinds and spaces: the tape winds to the place of the new position.
    void move_head_to(std::uint64_t place);
    void move_head_to_position();
    void reposition();
    // A READ(6) or WRITE(6) moved bytes: did the host keep the tape streaming?
    void check_stream(std::uint32_t bytes) {
        if (options_.min_stream_mbps > 0) stream_data(bytes);
    }
    void stream_data(std::uint32_t bytes);
    void medium_loaded() {
        ++loads_;
        ++loads_since_reset_;
    }

    const TapeOptions& options_;
    Medium medium_;
    bool loaded_;
    bool waiting_for_medium_ = false;  // a load found no medium
    std::uint32_t medium_turs_left_ = 0;
    std::uint32_t becoming_ready_left_ = 0;
    std::uint32_t block_length_;
    std::uint8_t density_;
    bool compression_enabled_ = true;  // DCE of mode page 0Fh
    std::uint64_t bytes_written_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t write_uncorrected_ = 0;  // medium errors a fault gave a WRITE or WRITE FILEMARKS
    std::uint64_t read_uncorrected_ = 0;   // medium errors a fault gave a READ
    std::uint64_t tapealert_;              // bit n-1 = flag n, until page 2Eh is read
    // What moved to and from the medium before the last change of the
    // compression ratio, and the host counts at that change.
    std::uint64_t medium_written_before_ = 0;
    std::uint64_t medium_read_before_ = 0;
    std::uint64_t written_at_change_ = 0;
    std::uint64_t read_at_change_ = 0;
    // Tape motion: the geometry in native bytes, where the head's current
    // forward run started and the medium count then, what the counter reset
    // took from the medium counts, and the tape that repositions, rewinds
    // and spaces moved.
    std::uint64_t wrap_bytes_;
    std::uint64_t bytes_per_mm_;
    std::uint64_t run_start_ = 0;
    std::uint64_t run_mark_ = 0;
    std::uint64_t medium_before_reset_ = 0;
    std::uint64_t motion_mm_ = 0;
    std::uint64_t beginning_passes_ = 0;
    std::uint64_t middle_passes_ = 0;  // of the runs before the current one
    std::uint64_t loads_;
    std::uint64_t loads_since_reset_;
    bool streaming_ = false;  // a data command moved since the tape last stopped
    std::chrono::steady_clock::time_point powered_on_;
};

}  // namespace zv::emulator
