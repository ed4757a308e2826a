// The installed services. Each is written once at start (or by a test before it runs the
// code under test) and only read afterwards, so no lock guards them.
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/system.h"

#include <atomic>

namespace platform {
namespace {

SystemServices* g_system = nullptr;
LibraryLoader* g_libraries = nullptr;
DriveLetterDevices* g_devices = nullptr;
DialogHost* g_dialog = nullptr;
FlashSafety* g_safety = nullptr;
// Written by the flash thread only, read by the hosts on the dialog's thread.
std::atomic<bool> g_flash_hold{false};
// Written on the dialog's thread, read by the hosts and the preparation.
std::atomic<int> g_flash_phase{static_cast<int>(FlashPhase::NotStarted)};
std::atomic<bool> g_end_requested{false};

// Until a host is installed, boxes get the answer of a box nobody can answer, and dialogs
// cannot be created. Nothing is shown.
class AbsentDialogHost final : public DialogHost {
 public:
  int RunModal(const DialogTemplate&, DialogProcedure) override { return -1; }
  void SetCaption(DialogHandle, const char*) override {}
  void SetControlText(DialogHandle, int, const char*) override {}
  void EnableControl(DialogHandle, int, bool) override {}
  void ShowControl(DialogHandle, int, bool) override {}
  void AppendListEntry(DialogHandle, int, const char*) override {}
  void SetListSelection(DialogHandle, int, int) override {}
  int ListSelection(DialogHandle, int) override { return -1; }
  void SetProgressRange(DialogHandle, int, int, int) override {}
  void SetProgressPosition(DialogHandle, int, int) override {}
  void ArmTimer(DialogHandle, int, uint32_t) override {}
  void StopTimer(DialogHandle, int) override {}
  void FinishDialog(DialogHandle, int) override {}
  void SendCommandAndWait(DialogHandle, int, int) override {}
  int ShowMessageBox(const char*, const char*, uint32_t style) override {
    return UnansweredBoxAnswer(style);
  }
  void Beep(uint32_t) override {}
};

// Until a back end is installed nothing of the machine is touched: a test that installs
// nothing must not hold the machine awake nor lock its devices.
class AbsentFlashSafety final : public FlashSafety {
 public:
  void HoldMachineAwake() override {}
  void ReleaseMachine() override {}
  bool LockDevice(const char*) override { return true; }
  PowerState ReadPowerState() override { return PowerState{}; }
};

}  // namespace

void InstallSystemServices(SystemServices* services) { g_system = services; }
SystemServices& System() { return g_system ? *g_system : NativeSystemServices(); }

void InstallLibraryLoader(LibraryLoader* loader) { g_libraries = loader; }
LibraryLoader& Libraries() { return g_libraries ? *g_libraries : NativeLibraryLoader(); }

void InstallDriveLetterDevices(DriveLetterDevices* devices) { g_devices = devices; }
DriveLetterDevices& Devices() { return g_devices ? *g_devices : NativeDriveLetterDevices(); }

void InstallDialogHost(DialogHost* host) { g_dialog = host; }
DialogHost& Dialog() {
  static AbsentDialogHost absent;
  return g_dialog ? *g_dialog : absent;
}

void InstallFlashSafety(FlashSafety* safety) { g_safety = safety; }
FlashSafety& Safety() {
  static AbsentFlashSafety absent;
  return g_safety ? *g_safety : absent;
}

void BeginFlashHold() {
  // Published before the hold is asked for: a system query that arrives while the back end
  // is still waiting for its answer is refused all the same.
  g_flash_hold.store(true);
  Safety().HoldMachineAwake();
}

void EndFlashHold() {
  Safety().ReleaseMachine();
  g_flash_hold.store(false);
}

bool FlashHoldActive() { return g_flash_hold.load(); }

void SetFlashPhase(FlashPhase phase) { g_flash_phase.store(static_cast<int>(phase)); }
FlashPhase CurrentFlashPhase() { return static_cast<FlashPhase>(g_flash_phase.load()); }

void NoteProgramEndRequested() { g_end_requested.store(true); }
bool ProgramEndRequested() { return g_end_requested.load(); }

}  // namespace platform
