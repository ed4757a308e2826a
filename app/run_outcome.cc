// The record of how a run ended. See the header for the threads that write and read it.
#include "app/run_outcome.h"

#include <cstring>

#include "platform/dialog_host.h"

namespace app {
namespace {

RunSummary g_summary;
RefusalHints g_hints = nullptr;
bool g_restart = true;
FlashEndedHook g_flash_ended = nullptr;

// Zeroing all five bytes first means the copy of at most four characters is always terminated, and
// a null `revision` gives an empty string. strnlen stops at the fourth byte, so the source needs
// no terminator of its own: "1.034" is kept as "1.03".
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
  // Reached only by a value outside the enumeration. With no default case, the compiler can warn
  // when a new outcome has no name here.
  return "";
}

int ExitStatusFor(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Flashed: return 0;
    case RunOutcome::FlashFailed: return 1;
    // Running falls here too, so a run whose dialog never started gives 3, like a refusal or a
    // cancel.
    default: return 3;
  }
}

void InstallRefusalHints(RefusalHints hints) { g_hints = hints; }

const RunSummary& LastRun() { return g_summary; }

void SetRestartAfterSuccess(bool restart) { g_restart = restart; }
bool RestartAfterSuccess() { return g_restart; }

void NoteRunOutcome(RunOutcome outcome) { g_summary.outcome = outcome; }

void InstallFlashEndedHook(FlashEndedHook hook) { g_flash_ended = hook; }

// The outcome is stored before the hook runs, so a hook that calls LastRun already sees Flashed or
// FlashFailed.
void NoteFlashEnded(bool succeeded) {
  g_summary.outcome = succeeded ? RunOutcome::Flashed : RunOutcome::FlashFailed;
  if (g_flash_ended) g_flash_ended(succeeded);
}

void NoteFlashStarted(int index, const char* revision) {
  g_summary.flashed_index = index;
  CopyRevision(g_summary.revision_before, revision);
}

void NoteRevisionReadBack(const char* revision) {
  CopyRevision(g_summary.revision_after, revision);
}

void NoteRestartRequested() { g_summary.restart_requested = true; }

void NoteBatteryRefusal(int percent, int threshold) {
  g_summary.battery_percent = percent;
  g_summary.battery_threshold = threshold;
}

// The end request is looked up at the moment of the call, so call this right after the box has
// closed. A WarningDeclined then becomes EndRequested if the program was asked to end, and
// otherwise passes through unchanged.
RunOutcome UnlessEndRequested(RunOutcome declined) {
  return platform::ProgramEndRequested() ? RunOutcome::EndRequested : declined;
}

std::string RefusalText(const char* text, RefusalCause cause) {
  std::string shown = text ? text : "";
  // Without a hook the text goes back as it came, and the hints already in the summary are left
  // untouched.
  if (!g_hints) return shown;
  g_summary.hints = g_hints(cause);
  for (size_t i = 0; i < g_summary.hints.size(); ++i) {
    // A blank line sets the hints off from the message, and each further hint takes a line of its
    // own: "M" with hints "a" and "b" gives "M\n\na\nb".
    shown += i == 0 ? "\n\n" : "\n";
    shown += g_summary.hints[i];
  }
  return shown;
}

}  // namespace app
