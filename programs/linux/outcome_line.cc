/*
 * Turns the recorded outcome of a run into one sentence. A switch picks the reason, some cases
 * adding figures from the run summary or from the drive and image globals, and the shared ending
 * is appended once at the bottom. Those globals are read at the time of the call, so they must
 * still hold what the run left in them.
 */
#include "programs/linux/outcome_line.h"

#include <cstring>
#include <string>

#include "app/preparation.h"
#include "common/firmware_image.h"
#include "drive/discovery.h"

namespace launcher {
namespace {

constexpr const char* kNothingWritten = "; nothing was written";

// Stops at a zero or after four characters, so a four-character field with no terminator is not
// read past: "12" and a zero gives "12", "1234" followed by other bytes gives "1234".
std::string Revision(const char* text) { return std::string(text, strnlen(text, 4)); }

}  // namespace

std::string OutcomeLine(const app::RunSummary& run) {
  using app::RunOutcome;
  std::string line;
  // There is no default: a new outcome needs its own case, or the result is the shared ending
  // alone.
  switch (run.outcome) {
    // These return before the ending is added, since a flash that began cannot claim that nothing
    // was written.
    case RunOutcome::Flashed:
    case RunOutcome::FlashFailed: return "";
    case RunOutcome::Running: line = "the run ended before it reached an end of its own"; break;
    case RunOutcome::RightsRefused:
      line = "the rights to send the drive's commands are missing";
      break;
    case RunOutcome::ImageInvalid: line = "this program carries no valid firmware image"; break;
    case RunOutcome::TransportFailed: line = "no drive could be reached"; break;
    case RunOutcome::NoTargetDrive: line = "no target drive was found"; break;
    case RunOutcome::NotEligible:
      line = "the target drive's firmware " + Revision(drive::CurrentRevision) +
             " does not fit the carried image " + Revision(common::Image.UpdateVersion);
      break;
    case RunOutcome::WarningDeclined: line = "the warning before the flash was declined"; break;
    case RunOutcome::DowngradeDeclined:
      line = "the carried image " + Revision(common::Image.UpdateVersion) +
             " is older than the drive's firmware " + Revision(drive::CurrentRevision) +
             ", and going back to it was declined";
      break;
    case RunOutcome::Cancelled: line = "the update was cancelled before a flash"; break;
    case RunOutcome::SeveralDrives:
      line = std::to_string(drive::DriveCount) +
             " target drives were found, and an unattended run updates only one";
      break;
    case RunOutcome::MediumStillLoaded:
      // Integer division drops the fraction: a limit of 2500 ms would read as 2 s.
      line = "the drive still reported a medium or busy " +
             std::to_string(app::kMediumWaitLimitMs / 1000) + " s after the eject";
      break;
    case RunOutcome::BatteryLow:
      line = "the battery is at " + std::to_string(run.battery_percent) + " %, below the " +
             std::to_string(run.battery_threshold) + " % a flash needs (connect the power supply)";
      break;
    case RunOutcome::EndRequested: line = "the program was asked to end before a flash"; break;
  }
  return line + kNothingWritten;
}

}  // namespace launcher
