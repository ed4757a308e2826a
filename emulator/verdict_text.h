// What became of an emulated drive, in one line for the person who ran it: the revision it
// was configured with and the one it reports now, the firmware it runs, a download mode it
// was left in, and whether its flash holds the image the updater carried. The in-process
// emulation and the served drive write the same line, so that their runs compare.
#pragma once

#include <string>

#include "emulator/emulated_drive.h"

namespace emulator {

enum class FlashHoldsImage { NotAsked, Yes, No };

// "revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for
// byte". The flash is only spoken of when the drive no longer runs its original firmware.
std::string VerdictSentence(const std::string& configured_revision, const Verdict& verdict,
                            FlashHoldsImage holds);

}  // namespace emulator
