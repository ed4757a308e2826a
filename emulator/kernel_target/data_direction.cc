#include "emulator/kernel_target/data_direction.h"

namespace kernel_target {

emulator::Direction DirectionOf(const uint8_t* cdb, uint64_t data_length) {
  if (data_length == 0) return emulator::Direction::None;
  switch (cdb[0]) {
    case 0xCB:  // the vendor write sends the image; its commit sub-codes carry no data
      return cdb[1] == 1 ? emulator::Direction::Out : emulator::Direction::None;
    case 0x0A:  // WRITE(6)
    case 0x15:  // MODE SELECT(6)
    case 0x2A:  // WRITE(10)
    case 0x2E:  // WRITE AND VERIFY(10)
    case 0x3B:  // WRITE BUFFER
    case 0x55:  // MODE SELECT(10)
    case 0x5D:  // SEND CUE SHEET
    case 0xA3:  // SEND KEY
    case 0xAA:  // WRITE(12)
    case 0xBF:  // SEND DVD STRUCTURE
      return emulator::Direction::Out;
    default: return emulator::Direction::In;
  }
}

}  // namespace kernel_target
