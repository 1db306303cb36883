// The drive status configuration file: where the drive keeps each counter.
#include "tape/dsc_config.h"

#include <cstdint>
#include <cstring>

#include "frontend/output/input_file.h"
#include "frontend/output/numbers.h"
#include "frontend/output/output.h"
#include "scsi/session.h"

namespace zv::tape {

namespace {

using frontend::print_to_streams;

constexpr const char* DSC_FILE_NAME = "zvtape.dsc";
// One read: 82 characters and the terminator.
constexpr int DSC_LINE_BUFFER = 83;
constexpr const char* TOKEN_SEPARATORS = " ,=\r\n";

constexpr const char* ITEM_KEYWORDS[DSC_ITEM_COUNT] = {"TDWR", "TDRD", "WCMP", "RCMP", "DRWR",
                                                       "DECC", "RPOS", "RWRC", "TKRC"};

constexpr std::uint32_t LOG_PAGE_HEADER_BYTES = 4;
// Counters are read as one big-endian value of at most 32 bits.
constexpr std::uint32_t MAX_FIELD_LENGTH = 4;

// The file being read, its current line and the tokenizer's place in it.
struct DscReader {
    DriveStatusConfig& config;
    frontend::OutputChannels& channels;
    frontend::InputFile file;
    char line[DSC_LINE_BUFFER] = {};
    char* position = nullptr;

    char* next_token() { return strtok_r(nullptr, TOKEN_SEPARATORS, &position); }
};

// Reads lines until one qualifies (contains search when given, is neither
// empty nor a comment). 0 with its first token, -1 at the end of the file.
int next_dsc_line(DscReader& reader, const char* search, char** first_token) {
    while (std::fgets(reader.line, sizeof reader.line, reader.file.get()) != nullptr) {
        frontend::cut_at_line_end(reader.line);
        frontend::tabs_to_blanks(reader.line);
        frontend::ctrl_z_to_blanks(reader.line);
        if (search != nullptr && std::strstr(reader.line, search) == nullptr) continue;
        if (reader.line[0] == '\0') continue;
        char* token = strtok_r(reader.line, TOKEN_SEPARATORS, &reader.position);
        if (token == nullptr || token[0] == ';') continue;
        *first_token = token;
        return 0;
    }
    return -1;
}

int dsc_item_number(DriveStatusConfig& config, const char* keyword, int* item_number) {
    for (int i = 0; i < DSC_ITEM_COUNT; ++i) {
        if (frontend::texts_equal(keyword, ITEM_KEYWORDS[i])) {
            config.items[i].enabled = true;
            *item_number = i;
            return 0;
        }
    }
    return -1;
}

int too_few_arguments(const frontend::OutputChannels& channels) {
    print_to_streams(channels.console, channels.output_file,
                     "DSC FILE ERROR: invalid option syntax in DSC file (too few arguments)\r\n");
    return -1;
}

// Reads the command and the four numbers after the keyword.
int parse_dsc_item(DscReader& reader, int item_number) {
    DriveStatusItem& item = reader.config.items[item_number];
    const frontend::OutputChannels& channels = reader.channels;

    char* token = reader.next_token();
    if (token == nullptr) return too_few_arguments(channels);
    if (!frontend::texts_equal(token, "LSD") && !frontend::texts_equal(token, "RPD") &&
        !frontend::texts_equal(token, "RSD")) {
        print_to_streams(channels.console, channels.output_file,
                         "DSC FILE ERROR: unknown command \"%s\" in DSC file\r\n", token);
        return -1;
    }
    std::memcpy(item.command, token, sizeof item.command);

    // A number that does not fit its field is refused, not cut: "260" would
    // read the counter at offset 4, page "130h" page 30h.
    bool fits = true;
    std::uint8_t* const small_fields[] = {&item.log_page, &item.field_offset, &item.field_length};
    for (std::uint8_t* field : small_fields) {
        token = reader.next_token();
        if (token == nullptr) return too_few_arguments(channels);
        std::uint32_t value = 0;
        fits = frontend::parse_number_within(channels, token, UINT8_MAX, value) && fits;
        *field = static_cast<std::uint8_t>(value);
    }
    token = reader.next_token();
    if (token == nullptr) return too_few_arguments(channels);
    fits = frontend::parse_number_within(channels, token, UINT32_MAX, item.multiplier) && fits;

    if (!fits || !counter_in_range(item)) {
        print_to_streams(channels.console, channels.output_file,
                         "DSC FILE ERROR: field offset/length out of range for \"%s\" in DSC file\r\n",
                         ITEM_KEYWORDS[item_number]);
        return -1;
    }
    return 0;
}

}  // namespace

const char* dsc_item_keyword(int item_number) {
    if (item_number < 0 || item_number >= DSC_ITEM_COUNT) return nullptr;
    return ITEM_KEYWORDS[item_number];
}

// A counter read from outside its command's data would be garbage.
bool counter_in_range(const DriveStatusItem& item) {
    std::uint32_t data_size = scsi::SENSE_DATA_SIZE;
    if (std::memcmp(item.command, "LSD", 3) == 0) data_size = scsi::LOG_DATA_SIZE - LOG_PAGE_HEADER_BYTES;
    if (std::memcmp(item.command, "RPD", 3) == 0) data_size = scsi::READ_POSITION_DATA_SIZE;
    // A counter of no bytes would always read 0 and pass whatever the drive says.
    return item.field_length >= 1 && item.field_length <= MAX_FIELD_LENGTH &&
           std::uint32_t{item.field_offset} + item.field_length <= data_size;
}

int load_drive_status_config(DriveStatusConfig& config, frontend::OutputChannels& channels, const char* label) {
    DscReader reader{config, channels, nullptr};
    // The file is read line by line to its end: a FIFO or /dev/zero in its
    // place would hang the run before it starts.
    const frontend::InputFileError error =
        frontend::open_input_file(DSC_FILE_NAME, frontend::MAX_INPUT_FILE_BYTES, reader.file);
    if (error == frontend::InputFileError::cannot_open) {
        print_to_streams(channels.console, channels.output_file,
                         "DSC FILE ERROR: unable to open DSC file \"zvtape.dsc\"\r\n");
        return -1;
    }
    if (error != frontend::InputFileError::none) {
        print_to_streams(channels.console, channels.output_file, "DSC FILE ERROR: DSC file \"zvtape.dsc\" is %s\r\n",
                         frontend::refusal_text(error));
        return -1;
    }
    config.loaded = true;

    int result = 0;
    char* token = nullptr;
    if (next_dsc_line(reader, label, &token) != 0) {
        print_to_streams(channels.console, channels.output_file,
                         "DSC FILE ERROR: unable to find \"%s\" in DSC file\r\n", label);
        result = -1;
    } else {
        // The entry ends at the end of the file or at the first line that is
        // not an item.
        int item_number = 0;
        while (next_dsc_line(reader, nullptr, &token) == 0 && dsc_item_number(config, token, &item_number) == 0) {
            if (parse_dsc_item(reader, item_number) != 0) {
                result = -1;
                break;
            }
        }
    }
    return result;
}

}  // namespace zv::tape
