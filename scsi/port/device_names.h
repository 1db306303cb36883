// Device names as the user is shown them.
#pragma once

#include <cstdint>
#include <string>

namespace zv::scsi {

// "\\.\Scsi" + number + ":" for an adapter, "\\.\Tape" + number for a tape
// device: the names a failed open is reported under when the port names no
// node of its own.
std::string device_name(bool tape, std::uint8_t number);

}  // namespace zv::scsi
