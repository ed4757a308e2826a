// The preparation thread. It runs beside the dialog's thread at the highest normal
// priority; every window call it makes (texts, showing, enabling, selecting, ending the
// dialog, the IDC_FLASH command) is carried out by the dialog's thread while it waits. Its
// boxes are system-modal without an owner, so the dialog behind them keeps running with
// its controls disabled. Until the interactive run enables them, the user can neither pick
// a drive nor start anything, so this thread is the only one touching the drive list and
// the current drive.
#include "app/preparation.h"

#include <string>

#include "app/dialog_procedure.h"
#include "app/privileges.h"
#include "app/run_mode.h"
#include "app/run_outcome.h"
#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/platform_id.h"
#include "common/texts.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "transport/transport_selection.h"

namespace app {
namespace {

using platform::Dialog;

// Every box of the preparation has the updater caption and no owner window.
int ShowBox(int slot, uint32_t style) {
  const char* text = common::Message(slot);
  return Dialog().ShowMessageBox(text ? text : "", common::kCaptionUpdater,
                                 style | platform::MB_SYSTEMMODAL);
}

// The end of every giving-up path: the dialog ends (and with it the program, once the
// entry has returned), and the caller returns from the thread at once. The outcome is
// noted first, so that it is in place when the dialog's run returns.
void EndRun(RunOutcome outcome) {
  NoteRunOutcome(outcome);
  Dialog().FinishDialog(common::MainDialog, 0);
}

// Message 14, with what it means on this platform when the launcher says so.
void ShowRefusal(RefusalCause cause) {
  const std::string text = RefusalText(common::Message(14), cause);
  Dialog().ShowMessageBox(text.c_str(), common::kCaptionUpdater,
                          platform::MB_OK | platform::MB_ICONWARNING | platform::MB_SYSTEMMODAL);
}

void HideCancel() { Dialog().ShowControl(common::MainDialog, common::IDCANCEL, false); }

// Ejects twice in a row when the drive holds a medium or is busy; each call waits for its
// command's completion. True when it ejected.
bool EjectIfLoaded() {
  if (!drive::IsMediumPresentOrBusy()) return false;
  drive::EjectMedium();
  drive::EjectMedium();
  return true;
}

// Unattended: after the ejects, polls until the drive reports neither a medium nor busy.
// The poll has no pause of its own (each question is one event-status command with its own
// time-out), but it is bounded by kMediumWaitLimitMs: a drive whose command keeps failing
// answers "busy" every time. The bound is tested after each answer, so the wait ends at
// most one command time-out after it. True when the drive came free, false when the bound
// ran out.
bool WaitUntilDriveFree() {
  const uint64_t start = platform::MonotonicMs();
  HideCancel();
  while (drive::IsMediumPresentOrBusy()) {
    // A program asked to end stops waiting at once: nothing has been written.
    if (platform::ProgramEndRequested()) return false;
    if (platform::MonotonicMs() - start >= kMediumWaitLimitMs) return false;
    HideCancel();
  }
  return true;
}

// The unattended end of the preparation: the one drive found is flashed with no question,
// unless the image would take it back to an older firmware.
void RunUnattended() {
  if (EjectIfLoaded() && !WaitUntilDriveFree()) {
    // A drive that never comes free is not flashed; the run ends without a box, as every
    // other silent end of an unattended run does.
    EndRun(UnlessEndRequested(RunOutcome::MediumStillLoaded));
    return;
  }
  if (drive::DriveCount > 1) {
    // An unattended run cannot choose between drives. It ends whatever the box answers.
    ShowBox(17, platform::MB_OK | platform::MB_ICONQUESTION);
    EndRun(RunOutcome::SeveralDrives);
    return;
  }
  // StartFlash runs on the dialog's thread and has returned when this call does.
  Dialog().SendCommandAndWait(common::MainDialog, common::IDC_FLASH, 0);
  if (!FlashStarted()) {
    // The user declined the downgrade question, the battery was nearly empty, or the
    // program was asked to end. Nothing else would end this run: every control is
    // disabled, so neither a button nor the close command could.
    EndRun(FlashRefusedForPower() ? RunOutcome::BatteryLow
                                  : UnlessEndRequested(RunOutcome::DowngradeDeclined));
    return;
  }
  // The dialog stays open; the completion of the flash ends it.
  HideCancel();
}

void RunInteractive() {
  if (ShowBox(16, platform::MB_YESNO | platform::MB_ICONINFORMATION) == platform::IDNO) {
    EndRun(UnlessEndRequested(RunOutcome::WarningDeclined));
    return;
  }
  // The user has just accepted the warning; the medium goes without a further question.
  EjectIfLoaded();
  common::SetStatusText(common::Message(6));
  Dialog().ShowControl(common::MainDialog, common::IDC_FLASH, true);
  // The order of enabling is the guard: the list and Cancel become usable only now that
  // this thread touches nothing any more.
  Dialog().EnableControl(common::MainDialog, common::IDC_FLASH, true);
  Dialog().EnableControl(common::MainDialog, common::IDC_DRIVE_LIST, true);
  Dialog().EnableControl(common::MainDialog, common::IDCANCEL, true);
}

}  // namespace

bool FirstDriveEligible() {
  if (drive::DriveCount <= 0) return false;
  if (drive::CompareFirmwareVersion(drive::CurrentRevision, common::Image.UpdateVersion) !=
      drive::CompareUnsuitable) {
    return true;
  }
  return drive::MatchesRevisionPattern(drive::CurrentRevision, nullptr) == 1;
}

void PreparationThread(void*) {
  if (common::GetPlatformId() == platform::VER_PLATFORM_WIN32_NT && !IsUserAdmin()) {
    ShowRefusal(RefusalCause::RightsRefused);
    EndRun(RunOutcome::RightsRefused);
    return;
  }
  // A failed load has already shown message 5.
  if (!firmware::LoadFirmwareImage()) {
    EndRun(RunOutcome::ImageInvalid);
    return;
  }
  Dialog().SetControlText(common::MainDialog, common::IDC_UPDATE_VERSION,
                          common::Image.UpdateVersion);

  // The transport shows its own status text. Outside the NT family a transport that is
  // not ready does not end the run: the scan works with the adapter count it reported.
  if (!transport::InitTransport() && common::GetPlatformId() == platform::VER_PLATFORM_WIN32_NT) {
    ShowRefusal(RefusalCause::TransportFailed);
    EndRun(RunOutcome::TransportFailed);
    return;
  }

  drive::ScanDrives();
  if (!drive::SelectListEntry(0) && !AutoMode) {
    ShowBox(7, platform::MB_OK | platform::MB_ICONWARNING);
    EndRun(RunOutcome::NoTargetDrive);
    return;
  }
  ShowCounter(0, drive::DriveCount);

  // Only the first drive is judged; a drive the user picks later is not judged again.
  // An unattended run with no drive ends here, silently.
  if (!FirstDriveEligible()) {
    if (!AutoMode) ShowBox(7, platform::MB_OK | platform::MB_ICONWARNING);
    EndRun(drive::DriveCount > 0 ? RunOutcome::NotEligible : RunOutcome::NoTargetDrive);
    return;
  }

  if (AutoMode) {
    RunUnattended();
  } else {
    RunInteractive();
  }
}

}  // namespace app
