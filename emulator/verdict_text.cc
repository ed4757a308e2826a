/*
 * Builds the one-line verdict by appending clauses in a fixed order: revisions and firmware stand
 * in every line, download mode and flash contents only when they apply.
 */
#include "emulator/verdict_text.h"

namespace emulator {
namespace {

const char* FirmwareName(ActiveFirmware active) {
  switch (active) {
    case ActiveFirmware::Original: return "its original firmware";
    case ActiveFirmware::Updated: return "updated firmware";
    case ActiveFirmware::Recovery: return "the recovery firmware (flash corrupt)";
  }
  // Reached only by a value outside the enumerators; the empty string keeps the concatenation in
  // VerdictSentence valid.
  return "";
}

}  // namespace

std::string VerdictSentence(const std::string& configured_revision, const Verdict& verdict,
                            FlashHoldsImage holds) {
  std::string out = "revision " + configured_revision + " -> " + verdict.active_revision +
                    ", running " + FirmwareName(verdict.active);
  if (verdict.mode == Mode::Download) out += ", still in download mode";
  // With original firmware even a Yes or No is dropped.
  if (holds != FlashHoldsImage::NotAsked && verdict.active != ActiveFirmware::Original) {
    out += holds == FlashHoldsImage::Yes ? ", flash holds the carried image byte for byte"
                                         : ", flash does not hold the carried image";
  }
  return out;
}

}  // namespace emulator
