// The ring carries a command's buffers but not which way its data goes: the server knows
// it from the command itself, as a drive does.
#pragma once

#include <cstdint>

#include "emulator/emulated_drive.h"

namespace kernel_target {

// The direction of a command with `data_length` bytes of buffers: none without buffers,
// out for the commands that send data to the drive, in for every other.
emulator::Direction DirectionOf(const uint8_t* cdb, uint64_t data_length);

}  // namespace kernel_target
