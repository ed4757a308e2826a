// The answers of the target drive to the commands an operating system sends by itself when
// it finds an optical drive and when its device is opened or polled: the vital product
// data pages, the capabilities mode page, the feature list, the table of contents, the
// capacity, the disc and track information, sector reads, REQUEST SENSE and medium removal
// prevention. The updater never sends them; a kernel in front of the drive does, also
// while the drive is in download mode.
//
// The drive holds a single-session data DVD when a medium is in; without one, every
// command that needs the medium answers NOT READY, MEDIUM NOT PRESENT.
#pragma once

#include <cstdint>

namespace emulator {

struct MediaState {
  uint8_t device_type = 0x05;
  bool medium = false;
  bool tray_open = false;
  bool removal_prevented = false;
};

struct MediaAnswer {
  uint8_t status = 0;  // 0 GOOD, 2 CHECK CONDITION
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t transferred = 0;
};

// CHECK CONDITION with the given sense.
MediaAnswer CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0);

// Blocks of 2048 bytes on the medium the drive holds.
constexpr uint32_t kMediumBlocks = 2048;
constexpr uint32_t kMediumBlockSize = 2048;

// True when `opcode` is one of the commands below.
bool IsMediaCommand(uint8_t opcode);

// Answers one of them; `data`/`data_length` is the caller's buffer for data in (null or 0
// when the caller gave none), and no byte past it is written. `state` may change
// (PREVENT ALLOW MEDIUM REMOVAL).
MediaAnswer AnswerMediaCommand(const uint8_t* cdb, uint8_t* data, uint32_t data_length,
                               MediaState* state);

// INQUIRY with EVPD set: pages 00h (the pages supported) and 80h (the unit serial number).
MediaAnswer AnswerProductDataPage(const uint8_t* cdb, uint8_t device_type, uint8_t* data,
                                  uint32_t data_length);

}  // namespace emulator
