// The main dialog's logic. The dialog host calls the procedure on the dialog's own thread;
// the worker threads started here reach the dialog only through the host, which carries
// their calls out on this same thread. No lock is taken: which controls are enabled decides
// what the user can do while a worker touches the drive list, the current drive or
// FlashStage.
#include "app/dialog_procedure.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "app/preparation.h"
#include "app/privileges.h"
#include "app/run_mode.h"
#include "app/run_outcome.h"
#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/texts.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "firmware/progress.h"
#include "platform/flash_safety.h"
#include "transport/transport_selection.h"

namespace app {

bool DialogLive = false;
int FlashedCount = 0;

namespace {

std::atomic<bool> g_flash_started{false};
std::atomic<bool> g_flash_refused_for_power{false};
// The completion of the flash releases the handle; the thread itself is never waited for.
platform::ThreadHandle g_flash_thread = nullptr;
uint32_t g_flash_thread_id = 0;

using platform::Dialog;

// Disables the drive list and the three buttons, in template order.
void DisableControls() {
  Dialog().EnableControl(common::MainDialog, common::IDC_DRIVE_LIST, false);
  Dialog().EnableControl(common::MainDialog, common::IDC_FLASH, false);
  Dialog().EnableControl(common::MainDialog, common::IDCANCEL, false);
  Dialog().EnableControl(common::MainDialog, common::IDOK, false);
}

void OnSelectionChange() {
  const int selection = Dialog().ListSelection(common::MainDialog, common::IDC_DRIVE_LIST);
  // Nothing selected (-1) or a value outside the list changes nothing.
  if (selection >= 0 && selection < drive::DriveCount) drive::SelectDrive(selection);
  common::ShowCurrentVersion(drive::CurrentRevision);
}

// The Cancel button, and the title bar's close command that the host turns into it. The
// host refuses both while IDCANCEL is disabled, so no worker thread is running here.
void OnCancel(platform::DialogHandle dialog) {
  if (!g_flash_started.load()) NoteRunOutcome(UnlessEndRequested(RunOutcome::Cancelled));
  transport::CloseTransport();
  Dialog().FinishDialog(dialog, common::IDCANCEL);
  DialogLive = false;
}

// The flash sequence has ended: FlashStage holds 6 or a failure code and the flash thread
// no longer changes it. Returns what the timer event answers.
bool CompleteFlash(platform::DialogHandle dialog) {
  platform::SetFlashPhase(platform::FlashPhase::Ended);
  if (g_flash_thread != nullptr) {
    platform::CloseThreadHandle(g_flash_thread);
    g_flash_thread = nullptr;
  }
  const bool succeeded = firmware::FlashStage.load() > 0;
  if (succeeded) {
    // No other thread sends drive commands now, so the re-read runs here.
    drive::RefreshCurrentRevision();
    NoteRevisionReadBack(drive::CurrentRevision);
    common::ShowCurrentVersion(drive::CurrentRevision);
    ++FlashedCount;
    ShowCounter(FlashedCount, drive::DriveCount);
  }
  // IDCANCEL is enabled though hidden, so that the close command still reaches the
  // Cancel path; a run performs at most one flash.
  Dialog().EnableControl(dialog, common::IDC_DRIVE_LIST, true);
  Dialog().ShowControl(dialog, common::IDCANCEL, false);
  Dialog().ShowControl(dialog, common::IDC_FLASH, false);
  Dialog().EnableControl(dialog, common::IDCANCEL, true);
  NoteFlashEnded(succeeded);

  if (AutoMode) {
    // The unattended run ends with the sequence, whatever its outcome: no box, no restart.
    AutoMode = false;
    Dialog().FinishDialog(dialog, 0);
    return true;
  }
  if (succeeded) {
    // Message 4 promises the restart; without one the box says when the new firmware runs.
    const char* text =
        RestartAfterSuccess() ? common::Message(4) : common::UpdateDoneNoRestartText();
    const int answer = Dialog().ShowMessageBox(
        text ? text : "", common::kCaptionUpdateDone,
        platform::MB_OK | platform::MB_ICONINFORMATION | platform::MB_SYSTEMMODAL);
    if (!RestartAfterSuccess()) {
      // The user asked for no restart: the box has told of the success, and the program
      // ends instead of leaving a finished dialog behind.
      Dialog().FinishDialog(dialog, 0);
      return true;
    }
    if (answer == common::IDOK) {
      NoteRestartRequested();
      RestartComputer();
    }
  }
  // The dialog stays open: after a success while the system restarts, after a failure
  // with message 3 in the status box until the user closes it.
  return false;
}

bool OnTimer(platform::DialogHandle dialog) {
  // Ticks never overlap: the timer is off while a tick runs and the next 100 ms count
  // from its end.
  Dialog().StopTimer(dialog, common::IDT_PROGRESS);
  if (firmware::UpdateProgress(false) == 0) {
    Dialog().ArmTimer(dialog, common::IDT_PROGRESS, kProgressTimerPeriodMs);
    return true;
  }
  return CompleteFlash(dialog);
}

bool OnCommand(platform::DialogHandle dialog, uint32_t id, uint32_t notification) {
  if (notification == 0) {
    if (id == static_cast<uint32_t>(common::IDCANCEL)) {
      OnCancel(dialog);
      return true;
    }
    if (id == static_cast<uint32_t>(common::IDC_FLASH)) {
      StartFlash();
      return true;
    }
    // IDOK (the Enter key, or the hidden button) has no handler.
    return false;
  }
  // Only the drive list sends a selection change.
  if (notification == platform::CBN_SELCHANGE && DialogLive) {
    OnSelectionChange();
    return true;
  }
  return false;
}

}  // namespace

bool StartWorkerThread(int kind, platform::ThreadHandle* handle, uint32_t* thread_id) {
  // Set for both kinds, before the thread exists; the flash thread reads nothing else.
  firmware::FlashSource = common::Image.ImageBuffer;
  const platform::ThreadBody body =
      kind == kFlashWorker ? firmware::FlashThread : PreparationThread;
  uint32_t id = 0;
  platform::ThreadHandle thread = platform::StartThread(body, common::MainDialog, &id);
  if (handle != nullptr) *handle = thread;
  if (thread_id != nullptr) *thread_id = id;
  if (thread == nullptr) return false;
  platform::SetThreadPriorityLevel(thread, platform::ThreadPriority::Highest);
  return true;
}

void InitMainDialog() {
  // The same caption in both languages; it replaces the template's title.
  Dialog().SetCaption(common::MainDialog, common::kCaptionUpdater);
  DisableControls();
  platform::ThreadHandle preparation = nullptr;
  uint32_t preparation_id = 0;
  if (StartWorkerThread(kPreparationWorker, &preparation, &preparation_id)) {
    // Nobody waits for the preparation; its handle is of no further use.
    platform::CloseThreadHandle(preparation);
    return;
  }
  // Without the preparation nothing would ever enable a control, and the dialog could not
  // be closed: end it at once.
  Dialog().FinishDialog(common::MainDialog, 0);
}

int StartFlash() {
  // Once the program has been asked to end, nothing new is written: the run ends instead.
  if (platform::ProgramEndRequested()) return 0;
  const int comparison =
      drive::CompareFirmwareVersion(drive::CurrentRevision, common::Image.UpdateVersion);
  if (comparison == drive::CompareImageOlder) {
    const int answer = Dialog().ShowMessageBox(
        common::Message(9) ? common::Message(9) : "", common::kCaptionUpdater,
        platform::MB_OKCANCEL | platform::MB_ICONQUESTION | platform::MB_SYSTEMMODAL);
    // Declining leaves the dialog exactly as it was.
    if (answer == common::IDCANCEL) return 0;
  }
  const platform::PowerState power = platform::Safety().ReadPowerState();
  if (!PowerAllowsFlash(power)) {
    // Nothing has changed yet, so the dialog stays ready: the user can connect the power
    // supply and press the button again. An unattended run learns from FlashStarted() that
    // no flash began, and ends.
    g_flash_refused_for_power.store(true);
    NoteBatteryRefusal(power.battery_percent, kMinimumBatteryPercent);
    const std::string text =
        common::PowerSupplyNeededText(power.battery_percent, kMinimumBatteryPercent);
    Dialog().ShowMessageBox(text.c_str(), common::kCaptionUpdater,
                            platform::MB_OK | platform::MB_ICONWARNING | platform::MB_SYSTEMMODAL);
    return 0;
  }
  NoteFlashStarted(drive::SelectedIndex, drive::CurrentRevision);
  DisableControls();
  // The reset and the timer come before the flash thread exists, so that FlashStage has
  // one writer at a time.
  firmware::UpdateProgress(true);
  Dialog().ArmTimer(common::MainDialog, common::IDT_PROGRESS, kProgressTimerPeriodMs);
  // From here the drive may be written: a host asked to end now waits for the completion.
  platform::SetFlashPhase(platform::FlashPhase::Running);
  if (!StartWorkerThread(kFlashWorker, &g_flash_thread, &g_flash_thread_id)) {
    // No thread will ever move FlashStage: report the flash as failed, so that the next
    // tick shows message 3 and the completion leaves the dialog in its finished state
    // (or ends an unattended run) instead of ticking forever.
    firmware::FlashStage.store(-1);
  }
  g_flash_started.store(true);
  return 1;
}

bool PowerAllowsFlash(const platform::PowerState& power) {
  // An unknown charge counts as mains, as an unreadable state does.
  return !power.on_battery || power.battery_percent < 0 ||
         power.battery_percent >= kMinimumBatteryPercent;
}

void ShowCounter(int flashed, int drives) {
  // Two integers in a format of a few characters: 64 bytes hold any result, and snprintf
  // never writes past the buffer.
  char text[64];
  const char* format = common::Message(13);
  std::snprintf(text, sizeof text, format ? format : "%d / %d", flashed, drives);
  Dialog().SetControlText(common::MainDialog, common::IDC_COUNTER, text);
}

bool MainDialogProcedure(platform::DialogHandle dialog, platform::DialogEvent event,
                         uint32_t param1, uint32_t param2) {
  switch (event) {
    case platform::DialogEvent::Init:
      common::MainDialog = dialog;
      Dialog().SetProgressRange(dialog, common::IDC_PROGRESS, 0, 10000);
      InitMainDialog();
      DialogLive = true;
      return true;
    case platform::DialogEvent::Command: return OnCommand(dialog, param1, param2);
    case platform::DialogEvent::Timer:
      // IDT_PROGRESS is the dialog's only timer; its id is not examined.
      return OnTimer(dialog);
    case platform::DialogEvent::KeyDown:
      // An Escape that reaches the procedure is reported handled and changes nothing.
      return param1 == platform::VK_ESCAPE;
  }
  return false;
}

bool FlashStarted() { return g_flash_started.load(); }
void ForgetStartedFlash() { g_flash_started.store(false); }
bool FlashRefusedForPower() { return g_flash_refused_for_power.load(); }

}  // namespace app
