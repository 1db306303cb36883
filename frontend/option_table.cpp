// The table of options, and the few handlers of options whose values do not
// follow one of the common kinds.
#include "frontend/option_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "frontend/help.h"
#include "frontend/output/numbers.h"

namespace zv::frontend {

namespace {

// The label buffer holds this many characters plus the terminator, so longer labels are cut to 82.
constexpr std::size_t DSC_LABEL_MAX = 82;
// These limits go into each entry's largest field, and number_within uses them as the upper bound,
// for example 255 for the single-byte address parts.
constexpr std::uint32_t LARGEST_8 = 0xFF;
constexpr std::uint32_t LARGEST_16 = 0xFFFF;
constexpr std::uint32_t LARGEST_32 = 0xFFFFFFFF;

// An address part given after "/dev" overrides what the node resolves to.
void note_address_part(TestSettings& settings, std::uint8_t bit) {
    // Bits are recorded only after a device path has been set. Because "/dev" clears them, the
    // bits mark which address options came after the latest "/dev".
    if (!settings.device_path.empty()) settings.address_parts_after_device |= bit;
}

// Any data pattern other than the three named ones, including the default, is reported as "null".
const char* pattern_name(const TestSettings& settings) {
    if (settings.data_pattern == PATTERN_RANDOM) return "random";
    if (settings.data_pattern == PATTERN_USER_FILE) return "user_file";
    if (settings.data_pattern == PATTERN_COMPRESSIBLE) return "compressible";
    return "null";
}

// "/drand ['r']": the repeat only when the next argument starts with 'r'.
int apply_random_pattern(const OptionEntry&, const char*, OptionContext& context, OptionValues& values) {
    TestSettings& settings = context.settings();
    settings.data_pattern = PATTERN_RANDOM;
    // The next argument is only peeked at. It is taken only when it starts with 'r', so in "/drand
    // /loop 2" the "/loop" is left for the next option, while any word starting with 'r' is taken
    // as the repeat flag.
    const char* value = values.peek();
    if (value != nullptr && value[0] == 'r') {
        settings.random_repeat = true;
        values.take();
    }
    return 0;
}

// Digits with at most one point among them.
bool is_decimal(const char* text) {
    // For example, "1.5" and "3" pass, while "." (no digit), "1.2.3", "-1", "0x2" and the empty
    // string fail.
    bool digit = false;
    bool point = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') {
            digit = true;
        } else if (*c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// "/dcomp <ratio>": a decimal number within the bounds the generator is
// calibrated for; anything else is refused whole, not read in part.
int apply_compressible_pattern(const OptionEntry&, const char* option, OptionContext& context, OptionValues& values) {
    const char* value = values.peek();
    // A missing ratio reports the error and returns -1 without changing the settings.
    if (value == nullptr) return context.missing_value(option);
    // The value is consumed before it is checked, so a bad ratio is not read again as an option.
    values.take();
    // Text that is not decimal is turned into 0.0 instead of being partly parsed by strtod, so
    // "2x" is judged as 0.0 and not as 2.
    const double ratio = is_decimal(value) ? std::strtod(value, nullptr) : 0.0;
    if (ratio < COMPRESSIBLE_RATIO_MIN || ratio > COMPRESSIBLE_RATIO_MAX) {
        char range[32];
        // The range text shows both bounds with one decimal place, and it fits within the 32-byte
        // buffer.
        std::snprintf(range, sizeof range, "%.1f - %.1f", COMPRESSIBLE_RATIO_MIN, COMPRESSIBLE_RATIO_MAX);
        return context.range_error(option, range);
    }
    TestSettings& settings = context.settings();
    // The pattern and the ratio are stored only after the range check passes, so a refused
    // "/dcomp" leaves the earlier pattern in place.
    settings.data_pattern = PATTERN_COMPRESSIBLE;
    settings.compressible_ratio = ratio;
    return 0;
}

// "/lbsize <value|ms>": "ms" asks the drive at start-up; a number after it
// does not undo that.
int apply_block_size(const OptionEntry& entry, const char* option, OptionContext& context, OptionValues& values) {
    char* value = values.peek();
    // The argument is consumed whether it is "ms" or a number.
    if (value != nullptr) values.take();
    if (value != nullptr && std::strcmp(value, "ms") == 0) {
        context.settings().block_size_from_mode_sense = true;
        return 0;
    }
    // number_within writes into logical_block_size only when the value parses within range.
    // Otherwise the earlier size remains and -1 is returned.
    return context.number_within(option, value, entry.largest, context.settings().logical_block_size);
}

// "/dsc <label> [delay]": the delay is taken only when it is not the next
// option; the entry is loaded at once.
int apply_drive_status_label(const OptionEntry& entry, const char* option, OptionContext& context,
                             OptionValues& values) {
    const char* value = values.peek();
    if (value == nullptr) return context.missing_value(option);
    char label[DSC_LABEL_MAX + 1];
    // The label ends at the first CR or LF, which removes a line end carried in from a
    // configuration line, and it is then limited to DSC_LABEL_MAX characters.
    std::size_t length = std::strcspn(value, "\r\n");
    if (length > DSC_LABEL_MAX) length = DSC_LABEL_MAX;
    std::memcpy(label, value, length);
    label[length] = '\0';
    values.take();
    // The delay is taken even when it fails to parse, so a bad delay is consumed, and the error is
    // returned before the label is loaded.
    if (char* delay = values.peek(); delay != nullptr && delay[0] != '/') {
        std::uint32_t number = 0;
        const int result = context.number_within(option, delay, entry.largest, number);
        values.take();
        if (result != 0) return result;
        // The entry's largest value is 0xFFFF, so a number that passes fits in 16 bits.
        context.settings().dsc_delay = static_cast<std::uint16_t>(number);
    }
    // The label is loaded last, after any delay has been stored, and its result becomes the
    // handler's result.
    return context.load_dsc(label);
}

// "/dump [value]": like the delay of "/dsc", a value is taken only when it is
// not the next option; none or 0 shows the default number of bytes.
int apply_dump(const OptionEntry& entry, const char* option, OptionContext& context, OptionValues& values) {
    std::uint32_t bytes = 0;
    // For example, "/dump /loop 2" takes no value and leaves "/loop" for the next option, while
    // "/dump 64" takes 64.
    if (char* value = values.peek(); value != nullptr && value[0] != '/') {
        const int result = context.number_within(option, value, entry.largest, bytes);
        values.take();
        if (result != 0) return result;
    }
    // Both "/dump" with no value and "/dump 0" store the default byte count.
    context.settings().dump_bytes = bytes == 0 ? DEFAULT_DUMP_BYTES : bytes;
    return 0;
}

// "/comp <on|off>": a missing value (or the next option in its place) is
// refused rather than read as either.
int apply_compression(const OptionEntry&, const char* option, OptionContext& context, OptionValues& values) {
    const char* value = values.peek();
    // An argument that starts with '/' counts as missing, so "/comp /uld" reports a missing value
    // and leaves "/uld" in place.
    if (value == nullptr || value[0] == '/') return context.missing_value(option);
    // The value is consumed before the comparison, so an unknown word is used up and reported.
    values.take();
    using Compression = TestSettings::Compression;
    // The comparison is exact: "ON" or "Off" falls through to invalid_value.
    if (std::strcmp(value, "on") == 0) {
        context.settings().compression = Compression::on;
    } else if (std::strcmp(value, "off") == 0) {
        context.settings().compression = Compression::off;
    } else {
        return context.invalid_value(option, value, "\"on\" or \"off\"");
    }
    return 0;
}

const char* compression_name(TestSettings::Compression compression) {
    // Every value that is not on, including unchanged, reads as "off", so the callers check for
    // unchanged first.
    return compression == TestSettings::Compression::on ? "on" : "off";
}

// Adapts print_version to the signature the screen entries expect. The settings are ignored.
void print_version_screen(const OutputChannels& channels, const TestSettings&) { print_version(channels); }

// clang-format off
const OptionEntry OPTIONS[] = {
    {.name = "/cfg", .kind = OptionKind::options_file,
     .help_line = "  /cfg <file>\t\tcommand line option configuration file\n"},
    {.name = "/ofile", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) {
         // "/ofile" and "/afile" write the same two fields, so the last of them given decides both
         // the name and the mode.
         s.output_file_name = file_name_value(value);
         s.output_file_mode = "wb";
     },
     .help_line = "  /ofile <file>\t\toutput file name\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  output file name\t\t\t\t= \"%s\"\n", s.output_file_name.c_str());
     },
     // The output file does not name itself: this line is the console's alone.
     .summary_lines = [](OutputChannels& channels, const TestSettings& s) {
         // This line goes to the console only, since the second stream is null. Append mode shows
         // "(append) =" in place of "=".
         print_to_streams(channels.console, nullptr, "output file %s \"%s\"\r\n",
                          s.output_file_mode == "ab" ? "(append) =" : "=", s.output_file_name.c_str());
     },
     .json = {{{"output_file", 0, [](const SettingsView& v) { return text_setting(v.settings.output_file_name); }},
               {"output_file_mode", 1, [](const SettingsView& v) {
                    // Only "ab" is reported as "append". Any other mode is reported as "create".
                    return text_setting(v.settings.output_file_mode == "ab" ? "append" : "create");
                }}}}},
    {.name = "/afile", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) {
         s.output_file_name = file_name_value(value);
         s.output_file_mode = "ab";
     },
     .help_line = "  /afile <file>\t\toutput file name (append)\n"},
    {.name = "/cfile", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) {
         s.cdb_list_file_name = file_name_value(value);
         // The enabled flag, not the name, controls both the summary line and the JSON value.
         s.cdb_list_enabled = true;
     },
     .help_line = "  /cfile <file>\t\tcreate CDB list file\n",
     .summary_lines = [](OutputChannels& channels, const TestSettings& s) {
         if (!s.cdb_list_enabled) return;
         print_to_streams(channels.console, channels.output_file, "CDB list file = \"%s\"\r\n",
                          s.cdb_list_file_name.c_str());
     },
     .json = {{{"cdb_list_file", 2, [](const SettingsView& v) {
         // The key reports null unless "/cfile" was given.
         return v.settings.cdb_list_enabled ? text_setting(v.settings.cdb_list_file_name) : null_setting();
     }}}}},
    {.name = "/dfile", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) {
         s.pattern_file_name = file_name_value(value);
         // "/dfile", "/drand" and "/dcomp" each overwrite data_pattern, so the last of them given
         // decides the pattern.
         s.data_pattern = PATTERN_USER_FILE;
     },
     .help_line = "  /dfile <file>\t\tinput file name for user-defined data pattern\n",
     .json = {{{"data_pattern", 3, [](const SettingsView& v) { return text_setting(pattern_name(v.settings)); }},
               {"pattern_file", 5, [](const SettingsView& v) {
                    // The file name is reported only while the pattern is the user file, so a
                    // later "/drand" turns this key to null.
                    return v.settings.data_pattern == PATTERN_USER_FILE ? text_setting(v.settings.pattern_file_name)
                                                                        : null_setting();
                }}}}},
    {.name = "/drand", .kind = OptionKind::custom, .apply = apply_random_pattern,
     .help_line = "  /drand ['r']\t\tuse (repeating) pseudo-random data pattern\n",
     .json = {{{"random_repeat", 4, [](const SettingsView& v) { return boolean_setting(v.settings.random_repeat); }}}}},
    {.name = "/dcomp", .kind = OptionKind::custom, .apply = apply_compressible_pattern,
     .help_line = "  /dcomp <ratio>\tuse pseudo-random data pattern compressible <ratio> to 1\n",
     .json = {{{"compressible_ratio", 23, [](const SettingsView& v) {
         // The ratio is reported only while the compressible pattern is active.
         return v.settings.data_pattern == PATTERN_COMPRESSIBLE ? real_setting(v.settings.compressible_ratio)
                                                                : null_setting();
     }}}}},
    {.name = "/hanum", .kind = OptionKind::number, .largest = LARGEST_8,
     .set_number = [](TestSettings& s, std::uint32_t n) {
         s.host_adapter_number = static_cast<std::uint8_t>(n);
         // The value is stored first, and then its address bit is noted if a "/dev" came earlier.
         note_address_part(s, ADDRESS_PART_ADAPTER);
     },
     .help_line = "  /hanum <value>\thost adapter number\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         // The adapter, bus and logical unit print in decimal. The target id below prints in hex
         // with no prefix, and the density code prints as 0x with two digits.
         std::fprintf(console, "  host adapter number\t\t\t\t= %u\n", static_cast<unsigned>(s.host_adapter_number));
     },
     .json = {{{"host_adapter", 6, [](const SettingsView& v) {
         return whole_setting(v.settings.host_adapter_number);
     }}}}},
    {.name = "/bus", .kind = OptionKind::number, .largest = LARGEST_8,
     .set_number = [](TestSettings& s, std::uint32_t n) {
         s.bus_number = static_cast<std::uint8_t>(n);
         note_address_part(s, ADDRESS_PART_BUS);
     },
     .help_line = "  /bus <value>\t\thost adapter bus number\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  host adapter bus number\t\t\t= %u\n", static_cast<unsigned>(s.bus_number));
     },
     .json = {{{"bus", 7, [](const SettingsView& v) { return whole_setting(v.settings.bus_number); }}}}},
    {.name = "/tid", .kind = OptionKind::number, .largest = LARGEST_8,
     .set_number = [](TestSettings& s, std::uint32_t n) {
         s.target_id = static_cast<std::uint8_t>(n);
         note_address_part(s, ADDRESS_PART_TARGET);
     },
     .help_line = "  /tid <value>\t\ttape drive SCSI id\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  tape drive SCSI id\t\t\t\t= %X\n", static_cast<unsigned>(s.target_id));
     },
     .json = {{{"target_id", 8, [](const SettingsView& v) { return whole_setting(v.settings.target_id); }}}}},
    {.name = "/lun", .kind = OptionKind::number, .largest = LARGEST_8,
     .set_number = [](TestSettings& s, std::uint32_t n) {
         s.lun = static_cast<std::uint8_t>(n);
         note_address_part(s, ADDRESS_PART_LUN);
     },
     .help_line = "  /lun <value>\t\ttape drive logical unit number\n",
     .json = {{{"lun", 9, [](const SettingsView& v) { return whole_setting(v.settings.lun); }}}}},
    {.name = "/den", .kind = OptionKind::number, .largest = LARGEST_8,
     .set_number = [](TestSettings& s, std::uint32_t n) { s.density_code = static_cast<std::uint8_t>(n); },
     .help_line = "  /den <value>\t\ttape drive density code\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  tape drive density code\t\t\t= 0x%02X\n", static_cast<unsigned>(s.density_code));
     },
     .json = {{{"density_code", 10, [](const SettingsView& v) { return whole_setting(v.settings.density_code); }}}}},
    {.name = "/loop", .kind = OptionKind::number, .largest = LARGEST_16,
     .set_number = [](TestSettings& s, std::uint32_t n) { s.iterations = static_cast<std::uint16_t>(n); },
     .help_line = "  /loop <value>\t\tnumber of test iterations to perform\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  number of test iterations to perform\t\t= %u\n", static_cast<unsigned>(s.iterations));
     },
     .json = {{{"iterations", 11, [](const SettingsView& v) { return whole_setting(v.settings.iterations); }}}}},
    // The 32-bit settings: a number past 0xFFFFFFFF is refused like any other
    // out of range, never cut to 0xFFFFFFFF.
    {.name = "/megs", .kind = OptionKind::number, .largest = LARGEST_32,
     .set_number = [](TestSettings& s, std::uint32_t n) { s.data_amount_mb = static_cast<double>(n); },
     .help_line = "  /megs <value>\t\tamount of data to write/read (in MB)\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         // The whole number of megabytes is stored as a double, for example "/megs 100" shows
         // 100.000 MB.
         std::fprintf(console, "  amount of data to write/read\t\t\t= %.3f MB\n", s.data_amount_mb);
     },
     .json = {{{"data_amount_mb", 12, [](const SettingsView& v) { return real_setting(v.settings.data_amount_mb); }}}}},
    {.name = "/sdint", .kind = OptionKind::number, .largest = LARGEST_32,
     .set_number = [](TestSettings& s, std::uint32_t n) {
         s.status_interval_mb = static_cast<double>(n);
         // The given flag lets "/sdint 0" be reported as 0 in JSON, where an unset interval is
         // null.
         s.status_interval_given = true;
     },
     .help_line = "  /sdint <value>\tstatus display interval (number of MB)\n",
     // The screen always shows the per-iteration default, whatever "/sdint" says.
     .help_value = [](std::FILE* console, const TestSettings&) {
         std::fputs("  status display interval\t\t\t= once per iteration\n", console);
     },
     .json = {{{"status_interval_mb", 13, [](const SettingsView& v) {
         return v.settings.status_interval_given ? real_setting(v.settings.status_interval_mb) : null_setting();
     }}}}},
    {.name = "/lbsize", .kind = OptionKind::custom, .largest = LARGEST_32, .apply = apply_block_size,
     .help_line = "  /lbsize <value|\"ms\">\tlogical block size (in bytes or from \"mode sense\")\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         // The cast to unsigned long matches the %lX format.
         std::fprintf(console, "  logical block size\t\t\t\t= 0x%lX bytes\n",
                      static_cast<unsigned long>(s.logical_block_size));
     },
     .json = {{{"logical_block_size", 14, [](const SettingsView& v) {
                    return whole_setting(v.settings.logical_block_size);
                }},
               {"block_size_from_mode_sense", 15, [](const SettingsView& v) {
                    return boolean_setting(v.settings.block_size_from_mode_sense);
                }}}}},
    {.name = "/maxtl", .kind = OptionKind::number, .largest = LARGEST_32,
     .set_number = [](TestSettings& s, std::uint32_t n) { s.max_transfer_length = n; },
     .help_line = "  /maxtl <value>\tmaximum write/read data transfer length (in bytes)\n",
     .help_value = [](std::FILE* console, const TestSettings& s) {
         std::fprintf(console, "  maximum write/read data transfer length\t= 0x%lX bytes\n",
                      static_cast<unsigned long>(s.max_transfer_length));
     },
     .json = {{{"max_transfer_length", 16, [](const SettingsView& v) {
         return whole_setting(v.settings.max_transfer_length);
     }}}}},
    {.name = "/dsc", .kind = OptionKind::custom, .largest = LARGEST_16, .apply = apply_drive_status_label,
     .help_line = "  /dsc <label> [delay]\tdrive status configuration label (see \"zvtape.dsc\")\n",
     .json = {{{"drive_status_config_loaded", 17, [](const SettingsView& v) {
                    // This value comes from the view, not the settings, so it reflects whether the
                    // label was actually loaded.
                    return boolean_setting(v.drive_status_config_loaded);
                }},
               {"dsc_delay_ms", 18, [](const SettingsView& v) { return whole_setting(v.settings.dsc_delay); }}}}},
    {.name = "/uld", .kind = OptionKind::flag,
     .set_flag = [](TestSettings& s) { s.unload_reload = true; },
     .help_line = "  /uld\t\t\tunload/reload drive after each test iteration\n",
     .json = {{{"unload_reload", 19, [](const SettingsView& v) {
         return boolean_setting(v.settings.unload_reload);
     }}}}},
    {.name = "/vbus", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) { s.vbus_file_name = file_name_value(value); },
     .help_line = "  /vbus <file>\t\tuse the virtual SCSI bus described in <file>\n",
     .json = {{{"virtual_bus_file", 20, [](const SettingsView& v) {
         // An empty name reports null.
         return optional_text_setting(v.settings.vbus_file_name);
     }}}}},
    {.name = "/dump", .kind = OptionKind::custom, .largest = LARGEST_32, .apply = apply_dump,
     .help_line = "  /dump [value]\t\tdisplay [value] bytes of miscompared data (and good data)\n",
     .json = {{{"dump_bytes", 22, [](const SettingsView& v) {
         // A zero byte count is reported as null, and apply_dump replaces a zero with the default
         // before storing it.
         return v.settings.dump_bytes == 0 ? null_setting() : whole_setting(v.settings.dump_bytes);
     }}}}},
    {.name = "/json", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) { s.json_file_name = file_name_value(value); },
     .help_line = "  /json <file>\t\twrite a JSON summary of the run to <file>\n"},
    {.name = "/jsonl", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) { s.jsonl_file_name = file_name_value(value); },
     .help_line = "  /jsonl <file>\t\twrite each interval to <file> as a JSON line as the run goes\n",
     .summary_lines = [](OutputChannels& channels, const TestSettings& s) {
         // The line is printed only when a file was named. It goes to the console and the output
         // file.
         if (s.jsonl_file_name.empty()) return;
         print_to_streams(channels.console, channels.output_file, "JSON lines file = \"%s\"\r\n",
                          s.jsonl_file_name.c_str());
     },
     .json = {{{"json_lines_file", 25, [](const SettingsView& v) {
         return optional_text_setting(v.settings.jsonl_file_name);
     }}}}},
    {.name = "/prom", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) { s.prom_file_name = file_name_value(value); },
     .help_line = "  /prom <file>\t\twrite the run's metrics for a Prometheus textfile collector to <file>\n",
     .summary_lines = [](OutputChannels& channels, const TestSettings& s) {
         if (s.prom_file_name.empty()) return;
         print_to_streams(channels.console, channels.output_file, "metrics file = \"%s\"\r\n",
                          s.prom_file_name.c_str());
     },
     .json = {{{"metrics_file", 26, [](const SettingsView& v) {
         return optional_text_setting(v.settings.prom_file_name);
     }}}}},
    // The last of "/dev" and the four address options wins. A device node's
    // name is taken whole: cut at a line feed it would name another path (the
    // messages print it escaped).
    {.name = "/dev", .kind = OptionKind::text,
     .set_text = [](TestSettings& s, const char* value) {
         // The path is stored whole. It is not cut at a line end as file names are.
         s.device_path = value;
         // Clearing the bits means address options given before this "/dev" no longer count as
         // overrides.
         s.address_parts_after_device = 0;
     },
     .help_line = "  /dev <path>\t\ttape drive by its Linux device node (/dev/nst0, /dev/sg1, ...)\n",
     .json = {{{"device_path", 21, [](const SettingsView& v) {
         return optional_text_setting(v.settings.device_path);
     }}}}},
    {.name = "/health", .kind = OptionKind::flag,
     .set_flag = [](TestSettings& s) { s.health = true; },
     .help_line = "  /health\t\treport the drive's identity, TapeAlert flags and error counters\n"},
    {.name = "/comp", .kind = OptionKind::custom, .apply = apply_compression,
     .help_line = "  /comp <on|off>\t\tturn the drive's data compression on or off for the test\n",
     .summary_lines = [](OutputChannels& channels, const TestSettings& s) {
         // When compression is unchanged, no summary line is printed.
         if (s.compression == TestSettings::Compression::unchanged) return;
         print_to_streams(channels.console, channels.output_file, "data compression = %s (for the test)\r\n",
                          compression_name(s.compression));
     },
     .json = {{{"compression", 24, [](const SettingsView& v) {
         // Unchanged reports null. Otherwise the value is reported as "on" or "off".
         return v.settings.compression == TestSettings::Compression::unchanged
                    ? null_setting()
                    : text_setting(compression_name(v.settings.compression));
     }}}}},
    {.name = "/?", .kind = OptionKind::screen, .show_screen = print_help_screen,
     .help_line = "  /?\t\t\tthis help screen\n"},
    {.name = "--help", .kind = OptionKind::screen, .show_screen = print_help_screen},
    {.name = "-h", .kind = OptionKind::screen, .show_screen = print_help_screen},
    {.name = "--version", .kind = OptionKind::screen, .show_screen = print_version_screen},
};
// clang-format on

}  // namespace

// Each error helper prints one line to the error console and returns -1, which the handlers pass
// back as their own result.
int OptionContext::missing_value(const char* option) {
    std::fprintf(channels_.error_console, "ERROR: missing value for option \"%s\"\n", option);
    return -1;
}

int OptionContext::invalid_value(const char* option, const char* value, const char* expected) {
    std::fprintf(channels_.error_console, "ERROR: value \"%s\" of option \"%s\" is not %s\n", value, option, expected);
    return -1;
}

// The number is written only after it parses within range, so on failure the caller's setting
// keeps its value. The message names the range, for example "(0 - 255)" for a one-byte option.
int OptionContext::number_within(const char* option, char* value, std::uint32_t largest, std::uint32_t& number) {
    std::uint32_t parsed = 0;
    if (!parse_number_within(channels_, value, largest, parsed)) {
        std::fprintf(channels_.error_console, "ERROR: value of option \"%s\" is out of range (0 - %u)\n", option,
                     static_cast<unsigned>(largest));
        return -1;
    }
    number = parsed;
    return 0;
}

int OptionContext::range_error(const char* option, const char* range) {
    std::fprintf(channels_.error_console, "ERROR: value of option \"%s\" is out of range (%s)\n", option, range);
    return -1;
}

// With no loader set, no label is loaded and 0 is returned as success.
int OptionContext::load_dsc(const char* label) { return load_dsc_ ? load_dsc_(label) : 0; }

// Returns a default-constructed value. Each builder below starts from the same kind of value and
// then sets the kind and one field.
SettingValue null_setting() { return SettingValue{}; }

SettingValue boolean_setting(bool value) {
    SettingValue setting;
    setting.kind = SettingValue::Kind::boolean;
    setting.boolean = value;
    return setting;
}

SettingValue whole_setting(std::uint64_t value) {
    SettingValue setting;
    setting.kind = SettingValue::Kind::whole;
    setting.whole = value;
    return setting;
}

SettingValue real_setting(double value) {
    SettingValue setting;
    setting.kind = SettingValue::Kind::real;
    setting.real = value;
    return setting;
}

// The text is taken by value and moved in.
SettingValue text_setting(std::string value) {
    SettingValue setting;
    setting.kind = SettingValue::Kind::text;
    setting.text = std::move(value);
    return setting;
}

// An empty text is reported as null, so optional names never appear as "".
SettingValue optional_text_setting(const std::string& value) {
    return value.empty() ? null_setting() : text_setting(value);
}

// The span covers the whole table in table order, which is the order the help screen prints.
std::span<const OptionEntry> option_table() { return OPTIONS; }

// The search is linear, and the first entry whose name matches under texts_equal is returned. An
// unknown name gives null.
const OptionEntry* find_option(const char* name) {
    for (const OptionEntry& entry : OPTIONS) {
        if (texts_equal(name, entry.name)) return &entry;
    }
    return nullptr;
}

// JSON order comes from each member's place, not from the table. For example, pattern_file (place
// 5) is declared in "/dfile" before random_repeat (place 4), yet it comes after it. The places in
// the table are all different, so the unstable sort still gives one fixed order.
std::vector<std::pair<const char*, SettingValue>> json_settings(const SettingsView& view) {
    std::vector<const JsonSetting*> members;
    for (const OptionEntry& entry : OPTIONS) {
        for (const JsonSetting& member : entry.json) {
            // Slots in an entry's json array with a null key are skipped, so entries with fewer
            // members add nothing extra.
            if (member.key != nullptr) members.push_back(&member);
        }
    }
    std::sort(members.begin(), members.end(),
              [](const JsonSetting* a, const JsonSetting* b) { return a->place < b->place; });
    std::vector<std::pair<const char*, SettingValue>> settings;
    settings.reserve(members.size());
    // Each value is computed from the view at call time, so the result reflects the settings as
    // they are now.
    for (const JsonSetting* member : members) settings.emplace_back(member->key, member->value(view));
    return settings;
}

// The name ends at the first CR or LF, so "out.txt\r\n" becomes "out.txt". With no line end, the
// whole value is kept.
std::string file_name_value(const char* value) { return std::string(value, std::strcspn(value, "\r\n")); }

}  // namespace zv::frontend
