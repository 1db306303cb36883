// Media handling and positioning.
#pragma once

#include <cstdint>

namespace zv::tape {

class Drive;

int rewind_tape(Drive& drive);
int write_two_filemarks(Drive& drive, bool& end_of_medium);
int space_two_filemarks(Drive& drive, bool& blank_check);
int unload_reload_drive(Drive& drive);
// Polls TEST UNIT READY once a second for as long as the drive says it is
// becoming ready; 0 when it is ready, -1 (reported) when it answered
// anything else, -1 (not reported) after a break.
int wait_for_drive_ready(Drive& drive);
// Sleeps; a break ends the sleep within a slice.
void sleep_milliseconds(std::uint32_t milliseconds);

}  // namespace zv::tape
