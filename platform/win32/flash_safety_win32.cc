// The Windows flash safety: the flash thread's execution state holds sleep off, a named
// mutex per drive letter keeps a second copy of the program away from a drive, and the
// system's power status tells mains from a draining battery. The dialog host answers the
// system's suspend and end-of-session queries by FlashHoldActive.
//
// SetThreadExecutionState came with Windows 98 and GetSystemPowerStatus with the power
// management of the 9x family; both are looked up at run time, so that a system without
// them still loads the program and only goes without the hold or the power test.
#include <cstdio>
#include <set>
#include <string>

#include "platform/flash_safety.h"
#include "platform/kernel.h"
#include "platform/system.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

constexpr DWORD kContinuous = 0x80000000u;      // ES_CONTINUOUS
constexpr DWORD kSystemRequired = 0x00000001u;  // ES_SYSTEM_REQUIRED

using SetThreadExecutionStateFn = DWORD(WINAPI*)(DWORD);
using GetSystemPowerStatusFn = BOOL(WINAPI*)(SYSTEM_POWER_STATUS*);

// Through void*: the export's own type is not FARPROC's, and the caller names it.
void* Kernel32Export(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr;
}

void Notice(const std::string& line) {
  // A GUI program has a standard error only when it was started with one.
  std::fprintf(stderr, "odflash: %s\n", line.c_str());
  std::fflush(stderr);
}

// The object namespace of the whole machine where there is one (Windows 2000 and later,
// several sessions); Windows NT 4 and the 9x family have a single namespace and refuse
// the prefix's backslash.
std::string MutexName(const char* name) {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);
  const bool sessions = info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5;
  return std::string(sessions ? "Global\\" : "") + "odflash-" + name;
}

// The mutexes this process holds. Their handles stay open until the process ends, and
// with them the drives stay ours.
CriticalSection& TableLock() {
  static CriticalSection section;
  return section;
}
std::set<std::string>& HeldNames() {
  static std::set<std::string> names;
  return names;
}

class Win32FlashSafety final : public FlashSafety {
 public:
  // Flash thread, both: the execution state belongs to the calling thread.
  void HoldMachineAwake() override {
    const auto set_state =
        reinterpret_cast<SetThreadExecutionStateFn>(Kernel32Export("SetThreadExecutionState"));
    held_ = set_state && set_state(kContinuous | kSystemRequired) != 0;
    if (!held_ && !told_not_held_) {
      told_not_held_ = true;
      Notice(
          "this system cannot be held awake during the flash; "
          "do not let it sleep or switch it off until the flash has ended");
    }
  }

  void ReleaseMachine() override {
    if (!held_) return;
    const auto set_state =
        reinterpret_cast<SetThreadExecutionStateFn>(Kernel32Export("SetThreadExecutionState"));
    if (set_state) set_state(kContinuous);
    held_ = false;
  }

  // "\\.\E:" locks the mutex of letter E; other names are not drive letters of ours.
  bool LockDevice(const char* device) override {
    if (!device || std::string(device).size() != 6 || device[5] != ':') return true;
    char letter = device[4];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'C' || letter > 'Z') return true;
    const std::string name = std::string("drive-") + letter;
    if (TakeNamedLock(name.c_str())) return true;
    ScopedCriticalSection guard(TableLock());
    if (told_in_use_.insert(letter).second) {
      Notice(std::string(1, letter) + ": is in use by another program; that drive is left out");
    }
    return false;
  }

  PowerState ReadPowerState() override {
    PowerState state;
    const auto get_status =
        reinterpret_cast<GetSystemPowerStatusFn>(Kernel32Export("GetSystemPowerStatus"));
    SYSTEM_POWER_STATUS status;
    ZeroMemory(&status, sizeof status);
    if (!get_status || !get_status(&status)) return state;
    // 128: no system battery; 255: unknown. An unknown line status is not "offline".
    const bool battery = status.BatteryFlag != 255 && (status.BatteryFlag & 128) == 0;
    state.on_battery = battery && status.ACLineStatus == 0;
    if (state.on_battery && status.BatteryLifePercent <= 100) {
      state.battery_percent = status.BatteryLifePercent;
    }
    return state;
  }

 private:
  bool held_ = false;           // flash thread only
  bool told_not_held_ = false;  // flash thread only
  std::set<char> told_in_use_;  // under TableLock
};

}  // namespace

FlashSafety& NativeFlashSafety() {
  static Win32FlashSafety safety;
  return safety;
}

bool TakeNamedLock(const char* name) {
  if (!ValidLockName(name)) return false;
  ScopedCriticalSection guard(TableLock());
  if (HeldNames().count(name)) return true;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, MutexName(name).c_str());
  // No handle: the name exists in a form we may not open, which another session's copy of
  // the program has created.
  if (!mutex) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  HeldNames().insert(name);
  return true;
}

// The mutexes go with the process; nothing is left behind to remove.
void ReleaseNamedLocks() {}

}  // namespace platform
