/*
 * Sorts the many outcomes of a run into a few installer codes, with one switch over the recorded
 * outcome.
 */
#include "programs/launcher/windows_exit_codes.h"

namespace launcher {

int WindowsExitCodeFor(const app::RunSummary& run) {
  switch (run.outcome) {
    case app::RunOutcome::Flashed:
      // Only a success looks past the outcome: 0 when the run requested the restart, otherwise
      // 3010.
      return run.restart_requested ? kExitSuccess : kExitRestartRecommended;
    case app::RunOutcome::FlashFailed:
    case app::RunOutcome::Running: return kExitFlashFailed;
    case app::RunOutcome::RightsRefused:
    case app::RunOutcome::ImageInvalid:
    case app::RunOutcome::TransportFailed:
    case app::RunOutcome::NotEligible:
    case app::RunOutcome::SeveralDrives:
    case app::RunOutcome::MediumStillLoaded:
    case app::RunOutcome::BatteryLow: return kExitRefused;
    case app::RunOutcome::NoTargetDrive:
    case app::RunOutcome::WarningDeclined:
    case app::RunOutcome::DowngradeDeclined:
    case app::RunOutcome::Cancelled:
    case app::RunOutcome::EndRequested: return kExitNothingWritten;
  }
  // A value matching no case ends as 1603, so an outcome added without a case cannot pass for a
  // success.
  return kExitFlashFailed;
}

}  // namespace launcher
