// The main dialog's logic: its procedure, the flash button, the progress timer with the
// completion of a flash, the Cancel path and the starter of the two worker threads.
// Everything here runs on the dialog's own thread unless a comment says otherwise.
#pragma once

#include <cstdint>

#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"

namespace app {

// True once the dialog has initialised, false again when the Cancel path has ended it.
// Selection changes of the drive list are handled only while it is true.
extern bool DialogLive;

// Successful flash sequences in this run; the first number of the IDC_COUNTER text.
extern int FlashedCount;

// True once StartFlash has started a flash thread in this run. The preparation reads it
// after its synchronous IDC_FLASH command has returned, to learn whether the user declined
// the downgrade question.
// Any thread.
bool FlashStarted();
// Forgets the started flash, as a new process would start, for a second run in one process.
void ForgetStartedFlash();

constexpr uint32_t kProgressTimerPeriodMs = 100;

// Below this charge a machine on battery does not start a flash: a drive whose power fails
// in the middle of the commit passes is left in its recovery firmware.
constexpr int kMinimumBatteryPercent = 30;

// True once StartFlash has refused a flash because the battery was nearly empty. An
// unattended run then ends without a flash, with the outcome RunOutcome::BatteryLow.
bool FlashRefusedForPower();

// Whether `power` allows a flash: not on a battery below kMinimumBatteryPercent. A charge
// that cannot be read counts as mains. Any thread.
bool PowerAllowsFlash(const platform::PowerState& power);

enum WorkerKind : int {
  kPreparationWorker = 0,
  kFlashWorker = 1,
};

// Starts PreparationThread (kind 0) or FlashThread (kind 1) at the highest normal priority,
// with MainDialog as its parameter, after pointing FlashSource at ImageBuffer. Stores the
// handle (null when the thread could not be created) and the id in the places given.
// Returns true when the thread runs.
bool StartWorkerThread(int kind, platform::ThreadHandle* handle, uint32_t* thread_id);

// Sets the caption, disables the controls and starts the preparation. Always succeeds.
void InitMainDialog();

// The flash button: asks before a downgrade, refuses a nearly empty battery with a box,
// then disables the controls, resets the progress, arms the timer and starts the flash
// thread. 1 when the flash was started, 0 when the user declined or the battery refused it
// (the controls then stay as they were).
int StartFlash();

// Sets IDC_COUNTER to message 13 with `flashed` and `drives`. Any thread.
void ShowCounter(int flashed, int drives);

// The dialog procedure for both templates; true for a handled event.
bool MainDialogProcedure(platform::DialogHandle dialog, platform::DialogEvent event,
                         uint32_t param1, uint32_t param2);

}  // namespace app
