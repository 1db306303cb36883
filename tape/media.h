// Media handling and positioning.
#pragma once

#include <cstdint>

namespace zv::tape {

extern bool prevent_allow_supported;
extern bool load_unload_supported;

int rewind_tape();
int write_two_filemarks(bool& end_of_medium);
int space_two_filemarks(bool& blank_check);
int unload_reload_drive();
// Polls TEST UNIT READY once a second for as long as the drive says it is
// becoming ready; 0 when it is ready, -1 (reported) when it answered
// anything else.
int wait_for_drive_ready();
// Sleeps, acting on a pending Ctrl-C while it waits.
void sleep_milliseconds(std::uint32_t milliseconds);

}  // namespace zv::tape
