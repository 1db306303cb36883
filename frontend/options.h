// The option parser (command line and options file), which fills the test
// settings as the table of options (frontend/option_table.h) says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/option_table.h"
#include "frontend/output/numbers.h"
#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::frontend {

// "/dev": the settings with the node's address in place of the address
// options that were not given after it.
TestSettings with_device_address(const TestSettings& settings, std::uint8_t adapter, std::uint8_t bus,
                                 std::uint8_t target, std::uint8_t lun);

class OptionParser {
public:
    using DscLoader = frontend::DscLoader;

    explicit OptionParser(OutputChannels& channels, DscLoader load_dsc = {})
        : channels_(channels), load_dsc_(std::move(load_dsc)) {}

    // Applies the options of args[1..count-1] in order, then the final
    // checks. 0: go on; -1: stop, with exit_status() as the process's.
    int parse(int count, char** args);

    const TestSettings& settings() const { return settings_; }
    // 1 until "/?", "--help" or "--version" asks for nothing but a screen.
    std::uint16_t exit_status() const { return exit_status_; }

private:
    int parse_level(int count, char** args);
    int apply_option(const OptionEntry& entry, const char* option, OptionValues& values);
    bool read_options_file_tokens(std::FILE* file, std::vector<std::string>& tokens);
    int read_options_file(const char* value);
    int run_final_checks(int result);

    OutputChannels& channels_;
    DscLoader load_dsc_;
    TestSettings settings_;
    std::uint16_t exit_status_ = 1;
    // On while the options of an options file are parsed: a nested "/cfg" is
    // skipped there and the final checks wait for the top level.
    bool in_options_file_ = false;
};

}  // namespace zv::frontend
