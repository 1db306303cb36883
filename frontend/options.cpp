// The option parser: command line and options file ("/cfg").
#include "frontend/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frontend/help.h"
#include "frontend/output/input_file.h"
#include "frontend/output/output.h"

namespace zv::frontend {

namespace {

constexpr std::size_t DSC_LABEL_MAX = 82;
// One read of an options file: 256 characters, CR LF and the terminator.
constexpr int OPTIONS_LINE_BUFFER = 256 + 2 + 1;
constexpr const char* TOKEN_SEPARATORS = " ,=\r\n";

// File names end only at their first line end: a shortened name would read
// or write a different file than the one the user named.
std::string file_name_value(const char* value) { return std::string(value, std::strcspn(value, "\r\n")); }

bool is_file_name_option(const char* option) {
    static const char* const names[] = {"/ofile", "/afile", "/cfile", "/dfile", "/vbus", "/json", "/dev"};
    for (const char* name : names) {
        if (texts_equal(option, name)) return true;
    }
    return false;
}

// Number options; a missing value converts to 0. NOT_A_NUMBER_OPTION for
// other names, else 0 or -1 (value out of range, already reported).
constexpr int NOT_A_NUMBER_OPTION = 1;

}  // namespace

int OptionParser::missing_value(const char* option) {
    std::fprintf(channels_.error_console, "ERROR: missing value for option \"%s\"\n", option);
    return -1;
}

// Reads the whole file and appends its tokens to tokens. False when memory
// for them runs out (after the message).
bool OptionParser::read_options_file_tokens(std::FILE* file, std::vector<std::string>& tokens) {
    char line[OPTIONS_LINE_BUFFER];
    try {
        while (std::fgets(line, sizeof line, file) != nullptr) {
            cut_at_line_end(line);
            tabs_to_blanks(line);
            ctrl_z_to_blanks(line);
            if (line[0] == '\0') continue;

            char* position = nullptr;
            char* token = strtok_r(line, TOKEN_SEPARATORS, &position);
            // Only lines that start with an option count; the rest is commentary.
            if (token == nullptr || token[0] != '/') continue;
            for (; token != nullptr; token = strtok_r(nullptr, TOKEN_SEPARATORS, &position)) tokens.emplace_back(token);
        }
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR: unable to allocate arg buffer\n", channels_.error_console);
        return false;
    }
    return true;
}

int OptionParser::read_options_file(const char* value) {
    std::string name = file_name_value(value);
    // Both passes read to the end of the file: a device or a pipe (/dev/zero,
    // a FIFO) would never end, so only a regular file is read.
    InputFile file;
    const InputFileError error = open_input_file(name, MAX_INPUT_FILE_BYTES, file);
    if (error == InputFileError::cannot_open) {
        std::fprintf(channels_.error_console, "ERROR: unable to open configuration file \"%s\" for input\n",
                     name.c_str());
        return -1;
    }
    if (error != InputFileError::none) {
        std::fprintf(channels_.error_console, "ERROR: configuration file \"%s\" is %s\n", name.c_str(),
                     refusal_text(error));
        return -1;
    }

    in_options_file_ = true;
    int result = -1;
    // The parser takes an argument vector as main does: element 0 stands
    // for the program and is never read.
    std::vector<std::string> tokens(1);
    std::vector<char*> vector;
    if (read_options_file_tokens(file.get(), tokens)) {
        try {
            vector.reserve(tokens.size());
            for (std::string& token : tokens) vector.push_back(token.data());
        } catch (const std::bad_alloc&) {
            std::fputs("ERROR: unable to allocate arg buffer pointers\n", channels_.error_console);
        }
    }
    if (!vector.empty()) result = parse_level(static_cast<int>(vector.size()), vector.data());
    in_options_file_ = false;
    return result;
}

void OptionParser::apply_file_name_option(const char* option, const char* value) {
    std::string name = file_name_value(value);
    if (texts_equal(option, "/ofile") || texts_equal(option, "/afile")) {
        settings_.output_file_name = name;
        settings_.output_file_mode = texts_equal(option, "/ofile") ? "wb" : "ab";
    } else if (texts_equal(option, "/cfile")) {
        settings_.cdb_list_file_name = name;
        settings_.cdb_list_enabled = true;
    } else if (texts_equal(option, "/dfile")) {
        settings_.pattern_file_name = name;
        settings_.data_pattern = PATTERN_USER_FILE;
    } else if (texts_equal(option, "/vbus")) {
        settings_.vbus_file_name = name;
    } else if (texts_equal(option, "/dev")) {
        // The last of "/dev" and the four address options wins. A device
        // node's name is taken whole: cut at a line feed it would name
        // another path (the messages print it escaped).
        settings_.device_path = value;
        settings_.address_parts_after_device = 0;
    } else {
        settings_.json_file_name = name;
    }
}

int OptionParser::out_of_range(const char* option, std::uint32_t largest) {
    std::fprintf(channels_.error_console, "ERROR: value of option \"%s\" is out of range (0 - %u)\n", option,
                 static_cast<unsigned>(largest));
    return -1;
}

// A number that does not fit its setting is refused rather than cut to the
// setting's width: "/tid 258" must not test the drive at SCSI id 2.
template <typename Setting>
int OptionParser::set_within(Setting& setting, const char* option, char* value) {
    constexpr std::uint32_t largest = std::numeric_limits<Setting>::max();
    std::uint32_t number = 0;
    if (!parse_number_within(channels_, value, largest, number)) return out_of_range(option, largest);
    setting = static_cast<Setting>(number);
    return 0;
}

int OptionParser::apply_number_option(const char* option, char* value) {
    struct AddressPart {
        const char* option;
        std::uint8_t TestSettings::*setting;
        std::uint8_t bit;
    };
    static constexpr AddressPart ADDRESS_PARTS[] = {
        {"/hanum", &TestSettings::host_adapter_number, ADDRESS_PART_ADAPTER},
        {"/bus", &TestSettings::bus_number, ADDRESS_PART_BUS},
        {"/tid", &TestSettings::target_id, ADDRESS_PART_TARGET},
        {"/lun", &TestSettings::lun, ADDRESS_PART_LUN},
    };
    for (const AddressPart& part : ADDRESS_PARTS) {
        if (!texts_equal(option, part.option)) continue;
        // After "/dev" the part overrides what the node resolves to.
        if (!settings_.device_path.empty()) settings_.address_parts_after_device |= part.bit;
        return set_within(settings_.*part.setting, option, value);
    }
    if (texts_equal(option, "/den")) return set_within(settings_.density_code, option, value);
    if (texts_equal(option, "/loop")) return set_within(settings_.iterations, option, value);
    // The 32-bit settings: a number past 0xFFFFFFFF is refused like any other
    // out of range, never cut to 0xFFFFFFFF.
    std::uint32_t number = 0;
    if (texts_equal(option, "/megs")) {
        if (set_within(number, option, value) != 0) return -1;
        settings_.data_amount_mb = static_cast<double>(number);
    } else if (texts_equal(option, "/sdint")) {
        if (set_within(number, option, value) != 0) return -1;
        settings_.status_interval_mb = static_cast<double>(number);
        settings_.status_interval_given = true;
    } else if (texts_equal(option, "/lbsize")) {
        // "ms" asks the drive at start-up; a number after it does not undo that.
        if (value != nullptr && std::strcmp(value, "ms") == 0) {
            settings_.block_size_from_mode_sense = true;
        } else {
            return set_within(settings_.logical_block_size, option, value);
        }
    } else if (texts_equal(option, "/maxtl")) {
        return set_within(settings_.max_transfer_length, option, value);
    } else {
        return NOT_A_NUMBER_OPTION;
    }
    return 0;
}

const char* transfer_field_error(std::uint32_t block_size, std::uint32_t max_transfer_length) {
    constexpr std::uint32_t LARGEST_FIELD = 0xFFFFFF;
    if (block_size > LARGEST_FIELD) return "ERROR: logical block size cannot be greater than 0xFFFFFF bytes";
    if (block_size == 0 && max_transfer_length > LARGEST_FIELD) {
        return "ERROR: variable block mode takes at most 0xFFFFFF bytes per command (\"/maxtl\")";
    }
    if (block_size != 0 && max_transfer_length / block_size > LARGEST_FIELD) {
        return "ERROR: fixed block mode takes at most 0xFFFFFF blocks per command (\"/maxtl\")";
    }
    return nullptr;
}

int OptionParser::run_final_checks(int result) {
    if (!settings_.device_path.empty() && !settings_.vbus_file_name.empty()) {
        std::fputs("ERROR: option \"/dev\" cannot be used with \"/vbus\" (the virtual bus has no device nodes)\n",
                   channels_.error_console);
        result = -1;
    }
    if (settings_.max_transfer_length == 0) {
        std::fputs("ERROR: maximum write/read data transfer length must be greater than zero\n",
                   channels_.error_console);
        result = -1;
    }
    if (!settings_.block_size_from_mode_sense && settings_.logical_block_size > settings_.max_transfer_length) {
        std::fputs("ERROR: logical block size cannot be greater than maximum write/read data\n",
                   channels_.error_console);
        std::fputs("transfer length\n", channels_.error_console);
        result = -1;
    }
    // READ(6) and WRITE(6) carry their length in 24 bits, and so does the
    // block length of MODE SELECT: a larger value would go out cut. A block
    // size read from the drive is checked when the transfers are planned.
    if (!settings_.block_size_from_mode_sense) {
        const char* error = transfer_field_error(settings_.logical_block_size, settings_.max_transfer_length);
        if (error != nullptr) {
            std::fprintf(channels_.error_console, "%s\n", error);
            result = -1;
        }
    }
    return result;
}

int OptionParser::parse(int count, char** args) { return parse_level(count, args); }

int OptionParser::parse_level(int count, char** args) {
    int result = 0;
    for (int i = 1; i < count && result == 0; ++i) {
        const char* option = args[i];
        // A value is the next argument whatever it is, even one that looks
        // like an option.
        char* value = i + 1 < count ? args[i + 1] : nullptr;

        if (texts_equal(option, "/cfg")) {
            if (value == nullptr) {
                result = missing_value(option);
            } else {
                ++i;
                if (!in_options_file_) result = read_options_file(value);
            }
        } else if (is_file_name_option(option)) {
            // An empty name (a script's empty variable) would quietly mean
            // "none" for "/vbus" and "/json": the real adapters, no summary.
            if (value == nullptr || file_name_value(value).empty()) {
                result = missing_value(option);
            } else {
                apply_file_name_option(option, value);
                ++i;
            }
        } else if (texts_equal(option, "/drand")) {
            settings_.data_pattern = PATTERN_RANDOM;
            if (value != nullptr && value[0] == 'r') {
                settings_.random_repeat = true;
                ++i;
            }
        } else if (const int applied = apply_number_option(option, value); applied != NOT_A_NUMBER_OPTION) {
            if (applied != 0) result = -1;
            if (value != nullptr) ++i;
        } else if (texts_equal(option, "/dsc")) {
            if (value == nullptr) {
                result = missing_value(option);
            } else {
                char label[DSC_LABEL_MAX + 1];
                std::size_t length = std::strcspn(value, "\r\n");
                if (length > DSC_LABEL_MAX) length = DSC_LABEL_MAX;
                std::memcpy(label, value, length);
                label[length] = '\0';
                ++i;
                if (i + 1 < count && args[i + 1][0] != '/') {
                    result = set_within(settings_.dsc_delay, option, args[i + 1]);
                    ++i;
                }
                if (result == 0 && load_dsc_) result = load_dsc_(label);
            }
        } else if (texts_equal(option, "/dump")) {
            // Like the delay of "/dsc": a value is taken only when it is not
            // the next option.
            std::uint32_t bytes = 0;
            if (value != nullptr && value[0] != '/') {
                result = set_within(bytes, option, value);
                ++i;
            }
            if (result == 0) settings_.dump_bytes = bytes == 0 ? DEFAULT_DUMP_BYTES : bytes;
        } else if (texts_equal(option, "/uld")) {
            settings_.unload_reload = true;
        } else if (texts_equal(option, "/health")) {
            settings_.health = true;
        } else if (texts_equal(option, "/?") || texts_equal(option, "--help") || texts_equal(option, "-h")) {
            print_help_screen(channels_, settings_);
            exit_status_ = 0;
            result = -1;
        } else if (texts_equal(option, "--version")) {
            print_version(channels_);
            exit_status_ = 0;
            result = -1;
        } else {
            std::fprintf(channels_.error_console, "ERROR: invalid option on command line -- \"%s\"\n", option);
            result = -1;
        }
    }

    if (!in_options_file_) result = run_final_checks(result);
    return result;
}

}  // namespace zv::frontend
