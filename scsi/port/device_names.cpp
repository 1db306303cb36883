/*
 * Turns an adapter or tape number into the name the user sees.
 */
#include "scsi/port/device_names.h"

namespace zv::scsi {

std::string device_name(bool tape, std::uint8_t number) {
    // The number reaches to_string as an integer, so number 3 gives \\.\Scsi3: or \\.\Tape3, not a
    // character.
    return tape ? "\\\\.\\Tape" + std::to_string(number) : "\\\\.\\Scsi" + std::to_string(number) + ":";
}

}  // namespace zv::scsi
