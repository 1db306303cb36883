/*
 * Looks up TapeAlert flags by number in a fixed 64-entry table, each entry holding a display name
 * and a severity, and turns severities into words. tapealert_flag maps a 1-based flag number to
 * its table entry, so a caller can pair it with for_each_flag from the header, which hands over
 * numbers 1 to 64. Obsolete and reserved numbers come back with a null name, which callers must
 * check before printing.
 */
#include "tape/tapealert.h"

namespace zv::tape {

namespace {

// One-letter aliases that keep each table row short; they are used only inside this file.
constexpr AlertSeverity I = AlertSeverity::information;
constexpr AlertSeverity W = AlertSeverity::warning;
constexpr AlertSeverity C = AlertSeverity::critical;

// Flags 1 to 64 in order. Flags 40 to 48 and 60 to 64 are obsolete or
// reserved in the current command set.
constexpr TapeAlertFlag FLAGS[TAPEALERT_FLAG_COUNT] = {
    {"Read warning", W},
    {"Write warning", W},
    {"Hard error", W},
    {"Media", C},
    {"Read failure", C},
    {"Write failure", C},
    {"Media life", W},
    {"Not data grade", W},
    {"Write protect", C},
    {"No removal", I},
    {"Cleaning media", I},
    {"Unsupported format", I},
    {"Recoverable mechanical cartridge failure", C},
    {"Unrecoverable mechanical cartridge failure", C},
    {"Memory chip in cartridge failure", W},
    {"Forced eject", C},
    {"Read only format", W},
    {"Tape directory corrupted on load", W},
    {"Nearing media life", I},
    {"Clean now", C},
    {"Clean periodic", W},
    {"Expired cleaning media", C},
    {"Invalid cleaning tape", C},
    {"Retension requested", W},
    {"Dual-port interface error", W},
    {"Cooling fan failure", W},
    {"Power supply failure", W},
    {"Power consumption", W},
    {"Drive maintenance", W},
    {"Hardware A", C},
    {"Hardware B", C},
    {"Interface", W},
    {"Eject media", C},
    {"Microcode update fail", W},
    {"Drive humidity", W},
    {"Drive temperature", W},
    {"Drive voltage", W},
    {"Predictive failure", C},
    {"Diagnostics required", W},
    {nullptr, I},  // 40-46: obsolete (changer flags)
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},  // 47-48: reserved
    {nullptr, I},
    {"Lost statistics", W},
    {"Tape directory invalid at unload", W},
    {"Tape system area write failure", C},
    {"Tape system area read failure", C},
    {"No start of data", C},
    {"Loading failure", C},
    {"Unrecoverable unload failure", C},
    {"Automation interface failure", C},
    {"Firmware failure", W},
    {"WORM medium - integrity check failed", W},
    {"WORM medium - overwrite attempted", W},
    {nullptr, I},  // 60-64: reserved
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
    {nullptr, I},
};

}  // namespace

TapeAlertFlag tapealert_flag(unsigned number) {
    // Numbers outside 1 to 64 return the same null-named, information-level entry as a reserved
    // flag, so callers need only one null check. Inside the range, number - 1 is a valid index: 1
    // gives FLAGS[0], "Read warning", and 64 gives FLAGS[63].
    if (number < 1 || number > TAPEALERT_FLAG_COUNT) return {nullptr, I};
    return FLAGS[number - 1];
}

const char* severity_name(AlertSeverity severity) {
    switch (severity) {
    case AlertSeverity::information: return "information";
    case AlertSeverity::warning: return "warning";
    case AlertSeverity::critical: return "critical";
    }
    // The switch covers every enumerator, so this line is reached only for a value cast from
    // outside the three; it gets the mildest name.
    return "information";
}

}  // namespace zv::tape
