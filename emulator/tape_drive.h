// An emulated SSC tape drive: medium with records and filemarks, fixed and
// variable block modes, early warning and end of medium, load/unload, the
// counters that drive status monitoring reads (LOG SENSE pages 30h and 31h,
// REQUEST SENSE bytes 20-27, READ POSITION), and the standard log pages a
// health check reads (error counters, sequential-access device, TapeAlert).
#pragma once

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
};

}  // namespace zv::emulator
