/*
 * Prints the help and version screens, both to the console stream only. The help screen walks the
 * option table twice. The first pass prints each entry's help line. The second lets each entry
 * that has a value printer show its current setting, so the screen follows table order and shows
 * whatever options were applied before it. The fixed notes are split into two arrays around one
 * formatted line, so the stated line length comes from a single constant.
 */
#include "frontend/help.h"

#include <cstdio>
#include <iterator>

#include "frontend/option_table.h"
#include "frontend/output/output.h"

namespace zv::frontend {

namespace {

// Only the notes text uses this number.
constexpr unsigned OPTIONS_LINE_LENGTH = 256;

constexpr const char* USAGE_TEXT = "\nPROGRAM USAGE:\n\n  zvtape.exe [command line options]\n";

// The last string here and the first string of the following array finish the sentence that the
// formatted line-length message starts.
const char* const NOTES_BEFORE_LINE_LENGTH[] = {
    "\nPROGRAM NOTES:\n\n",
    "  This \"CV\" version of the program is for customers.\n\n",
    "  All <value> parameters can be represented in hexadecimal or decimal.  Any\n",
    "  hexadecimal <value> must have an 'h' appended to it or a \"0x\" preceding it.\n\n",
    "  If there is a command line option error, a SCSI error, a CTRL-C (break)\n",
    "  interrupt, or a CTRL-A abort attempt, the program will exit and set the DOS\n",
    "  environmental \"ERRORLEVEL\" to one.\n\n",
    "  The \"/cfg\" option allows the user to use a configuration file for setting\n",
    "  command line options rather than using the command line.  Any line that does\n",
    "  not start with a '/' character will be ignored.  Any line that does start\n",
    "  with a '/' character will be considered a line with valid options.  Multiple\n",
    "  options can be on one line and options can be spread across multiple lines.\n",
};

// The opening string continues "There is no default" from the formatted line, so this array must
// stay directly after that printf.
const char* const NOTES_AFTER_LINE_LENGTH[] = {
    "  configuration file.\n\n",
    "  If both the \"/dfile\" and \"/drand\" options are not used, the default data\n",
    "  pattern will be null data.  Both options should not be used at the same time.\n\n",
    "  The \"/drand\" optional parameter 'r' is for making the pseudo-random data\n",
    "  pattern repeat for every logical block written/read.  This parameter will\n",
    "  be ignored when using variable block mode.\n\n",
    "  The \"/sdint\" option allows the user to display status information during each\n",
    "  test iteration at a specified interval.  The interval <value> supplied will\n",
    "  be interpreted as a megabyte interval.\n\n",
    "  The \"/dump\" option will display [value] bytes of miscompared data (and good\n",
    "  data) that was read during a read/compare test.  This option is ignored when\n",
    "  not performing a read/compare test.  By default, there is no miscompared data\n",
    "  display.\n\n",
    "  The \"/uld\" option will tell the program to unload then reload the drive after\n",
    "  each test iteration performed.\n\n",
    "  Note that some host adapter drivers cannot handle large transfers.  If there\n",
    "  are Win32 SRB status errors while writing or reading, try using the \"/maxtl\"\n",
    "  option to reduce the size of the CDB transfer.\n\n",
};

// The strings are written one after another with no separators, so each one carries its own line
// ends.
void print_texts(std::FILE* console, const char* const* texts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) std::fputs(texts[i], console);
}

}  // namespace

// Options handled before the screen option has been reached have already changed the settings, so
// the DEFAULT TEST SETTINGS section shows them rather than the built-in defaults.
void print_help_screen(const OutputChannels& channels, const TestSettings& settings) {
    std::FILE* console = channels.console;
    print_title_block(console, nullptr, PROGRAM_TITLE);
    std::fputs(USAGE_TEXT, console);

    std::fputs("\nCOMMAND LINE OPTIONS:\n\n", console);
    // Entries without a help line, such as the "--help" and "-h" aliases, are skipped, so one
    // screen option is listed only once.
    for (const OptionEntry& entry : option_table()) {
        if (entry.help_line != nullptr) std::fputs(entry.help_line, console);
    }
    std::fputs("\nDEFAULT TEST SETTINGS:\n\n", console);
    // Each value printer chooses its own format, for example hex for the target id and a fixed
    // sentence for the status interval.
    for (const OptionEntry& entry : option_table()) {
        if (entry.help_value != nullptr) entry.help_value(console, settings);
    }

    // The three calls must stay in this order, because the formatted line sits in the middle of
    // one sentence.
    print_texts(console, NOTES_BEFORE_LINE_LENGTH, std::size(NOTES_BEFORE_LINE_LENGTH));
    std::fprintf(console, "  The maximum line length can be up to %u characters.  There is no default\n",
                 OPTIONS_LINE_LENGTH);
    print_texts(console, NOTES_AFTER_LINE_LENGTH, std::size(NOTES_AFTER_LINE_LENGTH));
}

void print_version(const OutputChannels& channels) {
    std::fprintf(channels.console, "%s\nzvtape %s\n", PROGRAM_TITLE, ZV_VERSION);
}

}  // namespace zv::frontend
