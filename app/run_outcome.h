// How a run ended, for a launcher that reports it (an exit status, a report file). The
// dialog logic and the preparation note the end they reach; nothing in the run reads it
// back, and the program entry's own exit code stays 0.
//
// Written by the preparation thread or the dialog's thread before the dialog ends, read by
// the launcher on the main thread after RunModal has returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class RunOutcome : uint8_t {
  Running,            // no end reached (the dialog never started, or has not ended)
  Flashed,            // the flash reported success
  FlashFailed,        // a flash was started and failed
  RightsRefused,      // the rights test said no
  ImageInvalid,       // the carried image did not load
  TransportFailed,    // the transport did not start (message 14 on the NT family)
  NoTargetDrive,      // the scan found no drive of the model
  NotEligible,        // the first drive does not fit the image
  WarningDeclined,    // No to the warning before an interactive flash
  DowngradeDeclined,  // Cancel to the downgrade question of an unattended run
  Cancelled,          // the dialog was cancelled before any flash
  SeveralDrives,      // an unattended run found more than one drive
  MediumStillLoaded,  // an unattended run's drive never came free after the eject
  BatteryLow,         // an unattended run on a nearly empty battery started no flash
  EndRequested,       // the program was asked to end (a signal) before any flash began
};

// "flashed", "flash-failed", "rights-refused", ...: stable names for a report.
const char* OutcomeName(RunOutcome outcome);
// What a script sees: 0 flashed, 1 the flash failed, 3 nothing was written.
int ExitStatusFor(RunOutcome outcome);

// Why message 14 is shown: the same box serves both.
enum class RefusalCause : uint8_t { RightsRefused, TransportFailed };
// Lines that say what the refusal means on this platform; shown in the box after the
// message, kept for the report. Preparation thread.
using RefusalHints = std::vector<std::string> (*)(RefusalCause cause);
// Null (the default) adds nothing: the box shows the message alone.
void InstallRefusalHints(RefusalHints hints);

struct RunSummary {
  RunOutcome outcome = RunOutcome::Running;
  int flashed_index = -1;        // the DriveList entry the flash was started on
  char revision_before[5] = {};  // its revision when the flash started
  char revision_after[5] = {};   // read back after a successful flash
  bool restart_requested = false;
  std::vector<std::string> hints;  // the refusal's hint lines, when there was one
  // When the battery refused a flash: its charge (-1 when unknown) and the charge needed.
  int battery_percent = -1;
  int battery_threshold = -1;
};
const RunSummary& LastRun();

// Whether a successful interactive flash asks for a restart (the default) or ends the
// program after its box. Set before the run.
void SetRestartAfterSuccess(bool restart);
bool RestartAfterSuccess();

// Called on the dialog's thread when a flash has ended, before the success box or the end
// of an unattended run: a launcher shows the failure diagnostics then. Null: nothing.
using FlashEndedHook = void (*)(bool succeeded);
void InstallFlashEndedHook(FlashEndedHook hook);

// For the dialog logic and the preparation alone.
void NoteFlashEnded(bool succeeded);
void NoteRunOutcome(RunOutcome outcome);
void NoteFlashStarted(int index, const char* revision);
void NoteRevisionReadBack(const char* revision);
void NoteRestartRequested();
void NoteBatteryRefusal(int percent, int threshold);
// `declined`, or RunOutcome::EndRequested when the program was asked to end: a box that
// the end took away was declined by nobody.
RunOutcome UnlessEndRequested(RunOutcome declined);
// The hint lines for `cause` (recorded), and `text` with them appended.
std::string RefusalText(const char* text, RefusalCause cause);

}  // namespace app
