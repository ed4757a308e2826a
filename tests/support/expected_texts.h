// What the program must show, as the exact CP932 bytes, written out here byte by byte and
// kept apart from the program's own tables: a test that compares the program with these
// fails when a text, an encoding or the build's conversion changes.
#pragma once

namespace test_support {

struct ExpectedSlot {
  int slot;
  const char* english;
  const char* japanese;
};

// Slots 0 to 18, in order.
extern const ExpectedSlot kExpectedSlots[19];

// Slot n of the table of one language.
const char* ExpectedMessage(bool japanese, int slot);

// The texts that are the same in both languages.
extern const char* const kExpectedCaptionUpdater;     // dialog caption and box caption
extern const char* const kExpectedCaptionUpdateDone;  // caption of the success box
extern const char* const kExpectedPercentageFormat;   // status with the percentage
extern const char* const kExpectedNotAvailable;       // current version of a drive at 0.xx

}  // namespace test_support
