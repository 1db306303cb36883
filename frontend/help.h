#pragma once

#include "frontend/output/output.h"
#include "tape/settings.h"

namespace zv::frontend {

constexpr const char* PROGRAM_TITLE = "-- ZV TAPE DRIVE TEST PROGRAM V1.57CV --";

// The "/?" screen, to the console alone, with the settings as they stand.
void print_help_screen(const OutputChannels& channels, const TestSettings& settings);

// "--version": the title line and the version number, to the console alone.
void print_version(const OutputChannels& channels);

}  // namespace zv::frontend
