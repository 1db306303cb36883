// The test settings: every option value with its default.
#pragma once

#include <cstdint>
#include <string>

namespace zv::frontend {

constexpr std::uint16_t PATTERN_NULL = 0;
constexpr std::uint16_t PATTERN_RANDOM = 1;
constexpr std::uint16_t PATTERN_USER_FILE = 2;
// "/dcomp <ratio>": pseudo-random data that a short-history compressor
// reduces by about the ratio, which lies within these bounds.
constexpr std::uint16_t PATTERN_COMPRESSIBLE = 3;
constexpr double COMPRESSIBLE_RATIO_MIN = 1.0;
constexpr double COMPRESSIBLE_RATIO_MAX = 10.0;

// The address options given after "/dev", as bits.
constexpr std::uint8_t ADDRESS_PART_ADAPTER = 1;  // /hanum
constexpr std::uint8_t ADDRESS_PART_BUS = 2;      // /bus
constexpr std::uint8_t ADDRESS_PART_TARGET = 4;   // /tid
constexpr std::uint8_t ADDRESS_PART_LUN = 8;      // /lun

struct TestSettings {
    std::string output_file_name = "zvtape.out";
    std::string output_file_mode = "wb";  // "wb" or "ab"
    std::string cdb_list_file_name;
    bool cdb_list_enabled = false;
    std::string pattern_file_name;
    std::uint16_t data_pattern = PATTERN_NULL;
    bool random_repeat = false;
    // "/dcomp <ratio>": the ratio of the compressible pattern.
    double compressible_ratio = 2.5;
    std::uint8_t host_adapter_number = 0;
    std::uint8_t bus_number = 0;
    std::uint8_t target_id = 2;
    std::uint8_t lun = 0;
    std::uint8_t density_code = 0;
    std::uint16_t iterations = 1;
    double data_amount_mb = 128.0;
    double status_interval_mb = 128.0;
    bool status_interval_given = false;
    std::uint32_t logical_block_size = 0x400;
    bool block_size_from_mode_sense = false;
    std::uint32_t max_transfer_length = 0x10000;
    std::uint16_t dsc_delay = 0;
    bool unload_reload = false;
    // Virtual SCSI bus description ("/vbus"); empty: the real adapters.
    std::string vbus_file_name;
    // "/dump [value]": bytes of good and read data shown after a miscompare;
    // 0: no dump.
    std::uint32_t dump_bytes = 0;
    // "/json <file>": where the run's machine-readable summary goes; empty: none.
    std::string json_file_name;
    // "/jsonl <file>": where one JSON object per line goes while the run
    // goes on (start, every interval, a failure, the end); empty: none.
    std::string jsonl_file_name;
    // "/prom <file>": where the run's metrics go at the end, in the text
    // format of a Prometheus textfile collector; empty: none.
    std::string prom_file_name;
    // "/dev <path>": the drive named by its Linux device node, resolved at
    // start-up to the four address parts; those of the parts given after it
    // (ADDRESS_PART_* bits) keep their own values.
    std::string device_path;
    std::uint8_t address_parts_after_device = 0;
    // "/health": the drive's identity, TapeAlert flags and standard counters
    // before the test and after it.
    bool health = false;
    // "/comp <on|off>": the drive's data compression during the test, put
    // back as it was at the end; unchanged: nothing is sent.
    enum class Compression : std::uint8_t { unchanged, on, off };
    Compression compression = Compression::unchanged;
};

// Bytes that "/dump" shows when its value is 0 or absent.
constexpr std::uint32_t DEFAULT_DUMP_BYTES = 256;

}  // namespace zv::frontend
