// The options of the tape test program, one entry each: how the parser reads
// it, its line on the help screen (and its current value there), its lines in
// the settings summary and its members of the run summary's JSON settings.
// The parser, the help screen, the settings summary and the JSON settings are
// all made from this one table, so an option is added in one entry (and its
// field in TestSettings).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::frontend {

// "/dsc <label>": what loads the drive status configuration entry, at the
// moment the option is read (its messages and a failure stop the parse
// there); 0 or -1. None: the label is only checked for a value.
using DscLoader = std::function<int(const char* label)>;

// The arguments after an option; its handler takes the values it reads.
class OptionValues {
public:
    OptionValues(char** args, int count, int next) : args_(args), count_(count), next_(next) {}

    // The argument ahead places after the last one taken; null past the end.
    char* peek(int ahead = 0) const { return next_ + ahead < count_ ? args_[next_ + ahead] : nullptr; }
    void take() { ++next_; }
    // Where the next option stands.
    int next() const { return next_; }

private:
    char** args_;
    int count_;
    int next_;
};

// What an option's handler works on while the options are parsed.
class OptionContext {
public:
    OptionContext(TestSettings& settings, OutputChannels& channels, const DscLoader& load_dsc)
        : settings_(settings), channels_(channels), load_dsc_(load_dsc) {}

    TestSettings& settings() { return settings_; }
    // "ERROR: missing value for option ..."; -1.
    int missing_value(const char* option);
    // "ERROR: value ... of option ... is not <expected>"; -1.
    int invalid_value(const char* option, const char* value, const char* expected);
    // The number of value (null or empty: 0, a bad character: the number
    // message); a number past largest is refused with the range message
    // rather than cut to the setting's width. 0 or -1.
    int number_within(const char* option, char* value, std::uint32_t largest, std::uint32_t& number);
    // "ERROR: value of option ... is out of range (range)"; -1.
    int range_error(const char* option, const char* range);
    // Loads a drive status configuration entry, when the parser was given a loader.
    int load_dsc(const char* label);

private:
    TestSettings& settings_;
    OutputChannels& channels_;
    const DscLoader& load_dsc_;
};

// How the parser reads an option.
enum class OptionKind {
    flag,          // no value: set_flag
    text,          // a file name or path, which must be there and not be empty: set_text
    number,        // a number within 0..largest (none reads as 0): set_number
    options_file,  // "/cfg <file>": the parser reads the file's options
    screen,        // "/?", "--version": show_screen, then stop with exit status 0
    custom,        // the handler reads its own values: apply
};

// A setting's value in the run summary's JSON settings, kept free of any
// JSON library; unsigned numbers stay whole, the MB figures are real ones.
struct SettingValue {
    enum class Kind { null, boolean, whole, real, text };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t whole = 0;
    double real = 0.0;
    std::string text;
};

SettingValue null_setting();
SettingValue boolean_setting(bool value);
SettingValue whole_setting(std::uint64_t value);
SettingValue real_setting(double value);
SettingValue text_setting(std::string value);
// An empty text is null.
SettingValue optional_text_setting(const std::string& value);

// What the JSON settings are made of: the settings in force at the end of the
// run and whether "/dsc" loaded a drive status configuration.
struct SettingsView {
    const TestSettings& settings;
    bool drive_status_config_loaded;
};

// One member of the JSON settings. place: its position among all of them
// (the order of the members is the documented one, not the table's).
struct JsonSetting {
    const char* key = nullptr;  // null: an unused slot
    unsigned place = 0;
    SettingValue (*value)(const SettingsView& view) = nullptr;
};

struct OptionEntry {
    const char* name = nullptr;
    OptionKind kind = OptionKind::flag;
    // number: the largest value taken; custom: the largest of its number.
    std::uint32_t largest = 0;
    void (*set_flag)(TestSettings& settings) = nullptr;
    // The value as given (a file name is cut at its first line end with file_name_value).
    void (*set_text)(TestSettings& settings, const char* value) = nullptr;
    void (*set_number)(TestSettings& settings, std::uint32_t number) = nullptr;
    void (*show_screen)(const OutputChannels& channels, const TestSettings& settings) = nullptr;
    // option: as the user wrote it; 0 or -1 (after its message).
    int (*apply)(const OptionEntry& entry, const char* option, OptionContext& context, OptionValues& values) = nullptr;
    // Its line of the help screen's option list; null: not listed.
    const char* help_line = nullptr;
    // Its line of the help screen's current settings; null: not shown.
    void (*help_value)(std::FILE* console, const TestSettings& settings) = nullptr;
    // Its lines of the settings summary; null: none.
    void (*summary_lines)(OutputChannels& channels, const TestSettings& settings) = nullptr;
    std::array<JsonSetting, 2> json{};
};

// Every option, in the order of the help screen.
std::span<const OptionEntry> option_table();
// The entry of an option as written (names are case-sensitive); null: none.
const OptionEntry* find_option(const char* name);

// The JSON settings' members in their documented order.
std::vector<std::pair<const char*, SettingValue>> json_settings(const SettingsView& view);

// A file name ends at its first line end: a shortened name would read or
// write a different file than the one the user named.
std::string file_name_value(const char* value);

}  // namespace zv::frontend
