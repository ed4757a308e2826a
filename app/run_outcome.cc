// The record of how a run ended. See the header for the threads that write and read it.
#include "app/run_outcome.h"

#include <cstring>

#include "platform/dialog_host.h"

namespace app {
namespace {

RunSummary Summary;
RefusalHints Hints = nullptr;
bool Restart = true;
FlashEndedHook FlashEnded = nullptr;

void CopyRevision(char out[5], const char* revision) {
  std::memset(out, 0, 5);
  if (revision) std::memcpy(out, revision, strnlen(revision, 4));
}

}  // namespace

const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Running: return "not-ended";
    case RunOutcome::Flashed: return "flashed";
    case RunOutcome::FlashFailed: return "flash-failed";
    case RunOutcome::RightsRefused: return "rights-refused";
    case RunOutcome::ImageInvalid: return "image-not-valid";
    case RunOutcome::TransportFailed: return "no-transport";
    case RunOutcome::NoTargetDrive: return "no-target-drive";
    case RunOutcome::NotEligible: return "drive-not-eligible";
    case RunOutcome::WarningDeclined: return "warning-declined";
    case RunOutcome::DowngradeDeclined: return "downgrade-declined";
    case RunOutcome::Cancelled: return "cancelled";
    case RunOutcome::SeveralDrives: return "several-drives";
    case RunOutcome::MediumStillLoaded: return "medium-still-loaded";
    case RunOutcome::BatteryLow: return "battery-low";
    case RunOutcome::EndRequested: return "end-requested";
  }
  return "";
}

int ExitStatusFor(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Flashed: return 0;
    case RunOutcome::FlashFailed: return 1;
    default: return 3;
  }
}

void InstallRefusalHints(RefusalHints hints) { Hints = hints; }

const RunSummary& LastRun() { return Summary; }

void SetRestartAfterSuccess(bool restart) { Restart = restart; }
bool RestartAfterSuccess() { return Restart; }

void NoteRunOutcome(RunOutcome outcome) { Summary.outcome = outcome; }

void InstallFlashEndedHook(FlashEndedHook hook) { FlashEnded = hook; }

void NoteFlashEnded(bool succeeded) {
  Summary.outcome = succeeded ? RunOutcome::Flashed : RunOutcome::FlashFailed;
  if (FlashEnded) FlashEnded(succeeded);
}

void NoteFlashStarted(int index, const char* revision) {
  Summary.flashed_index = index;
  CopyRevision(Summary.revision_before, revision);
}

void NoteRevisionReadBack(const char* revision) { CopyRevision(Summary.revision_after, revision); }

void NoteRestartRequested() { Summary.restart_requested = true; }

void NoteBatteryRefusal(int percent, int threshold) {
  Summary.battery_percent = percent;
  Summary.battery_threshold = threshold;
}

RunOutcome UnlessEndRequested(RunOutcome declined) {
  return platform::ProgramEndRequested() ? RunOutcome::EndRequested : declined;
}

std::string RefusalText(const char* text, RefusalCause cause) {
  std::string shown = text ? text : "";
  if (!Hints) return shown;
  Summary.hints = Hints(cause);
  for (size_t i = 0; i < Summary.hints.size(); ++i) {
    shown += i == 0 ? "\n\n" : "\n";
    shown += Summary.hints[i];
  }
  return shown;
}

}  // namespace app
