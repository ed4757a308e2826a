// The record of the firmware image that the program carries at the end of its own file.
// The firmware layer fills it once, while the preparation runs; afterwards the drive scan,
// the flash sequence and the dialog only read it.
#pragma once

#include <cstdint>

namespace common {

constexpr uint32_t kImageLength = 0x1C0000;
constexpr uint8_t kImageSignature = 0xB4;

struct FirmwareImage {
  char* ImagePath;
  uint8_t* ImageBuffer;      // kImageLength bytes
  uint8_t ImageChecksum[2];  // stored order, high byte first
  char TrailerModelCode[5];
  char UpdateVersion[5];
};

extern FirmwareImage Image;

}  // namespace common
