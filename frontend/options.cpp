// The option parser: command line and options file ("/cfg").
#include "frontend/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frontend/option_table.h"
#include "frontend/output/input_file.h"
#include "frontend/output/output.h"
#include "scsi/cdb.h"

namespace zv::frontend {

namespace {

// One read of an options file: 256 characters, CR LF and the terminator.
constexpr int OPTIONS_LINE_BUFFER = 256 + 2 + 1;
constexpr const char* TOKEN_SEPARATORS = " ,=\r\n";

}  // namespace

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

TestSettings with_device_address(const TestSettings& settings, std::uint8_t adapter, std::uint8_t bus,
                                 std::uint8_t target, std::uint8_t lun) {
    TestSettings resolved = settings;
    const std::uint8_t given_after = settings.address_parts_after_device;
    if ((given_after & ADDRESS_PART_ADAPTER) == 0) resolved.host_adapter_number = adapter;
    if ((given_after & ADDRESS_PART_BUS) == 0) resolved.bus_number = bus;
    if ((given_after & ADDRESS_PART_TARGET) == 0) resolved.target_id = target;
    if ((given_after & ADDRESS_PART_LUN) == 0) resolved.lun = lun;
    return resolved;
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
        const char* error =
            scsi::cdb::transfer_field_error(settings_.logical_block_size, settings_.max_transfer_length);
        if (error != nullptr) {
            std::fprintf(channels_.error_console, "%s\n", error);
            result = -1;
        }
    }
    return result;
}

int OptionParser::parse(int count, char** args) { return parse_level(count, args); }

int OptionParser::apply_option(const OptionEntry& entry, const char* option, OptionValues& values) {
    OptionContext context(settings_, channels_, load_dsc_);
    char* value = values.peek();
    switch (entry.kind) {
    case OptionKind::flag: entry.set_flag(settings_); return 0;
    case OptionKind::text:
        // An empty name (a script's empty variable) would quietly mean
        // "none" for "/vbus" and "/json": the real adapters, no summary.
        if (value == nullptr || file_name_value(value).empty()) return context.missing_value(option);
        entry.set_text(settings_, value);
        values.take();
        return 0;
    case OptionKind::number: {
        // A missing value reads as 0.
        if (value != nullptr) values.take();
        std::uint32_t number = 0;
        if (context.number_within(option, value, entry.largest, number) != 0) return -1;
        entry.set_number(settings_, number);
        return 0;
    }
    case OptionKind::options_file:
        if (value == nullptr) return context.missing_value(option);
        values.take();
        // A nested "/cfg" is skipped.
        return in_options_file_ ? 0 : read_options_file(value);
    case OptionKind::screen:
        entry.show_screen(channels_, settings_);
        exit_status_ = 0;
        return -1;
    case OptionKind::custom: return entry.apply(entry, option, context, values);
    }
    return -1;
}

int OptionParser::parse_level(int count, char** args) {
    int result = 0;
    // A value is the next argument whatever it is, even one that looks like
    // an option.
    for (int i = 1; i < count && result == 0;) {
        const char* option = args[i];
        const OptionEntry* entry = find_option(option);
        if (entry == nullptr) {
            std::fprintf(channels_.error_console, "ERROR: invalid option on command line -- \"%s\"\n", option);
            result = -1;
            break;
        }
        OptionValues values(args, count, i + 1);
        result = apply_option(*entry, option, values);
        i = values.next();
    }

    if (!in_options_file_) result = run_final_checks(result);
    return result;
}

}  // namespace zv::frontend
