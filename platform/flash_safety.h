// What keeps a flash safe from the rest of the machine: sleep and shutdown held off while
// the drive is written, one writer per drive across programs, and the power supply read
// before a flash starts. A drive left half written stays in its recovery firmware, which
// this program cannot repair.
//
// The program installs the real back end once at start (InstallFlashSafety); until then,
// and whenever null is installed, nothing is held, every lock is granted and the machine
// counts as on mains, so that tests which install nothing never touch the machine's own
// locks or inhibitors.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PowerState {
  bool on_battery = false;
  int battery_percent = -1;  // 0 to 100; -1 when the charge cannot be read
};

class FlashSafety {
 public:
  virtual ~FlashSafety() = default;

  // Flash thread. Holds sleep, hibernation and shutdown off until ReleaseMachine, which the
  // same thread calls. A machine that cannot be held is not a failure: the flash goes on.
  virtual void HoldMachineAwake() = 0;
  virtual void ReleaseMachine() = 0;

  // Any thread (the device back ends, when they open a device). `device` is the name the
  // back end opens ("/dev/sr0", "\\.\E:"). True when this process holds the device's lock
  // for the rest of the run, or already held it; false when another program holds it, and
  // then the user has been told which device is in use.
  virtual bool LockDevice(const char* device) = 0;
  // Any thread. The devices LockDevice refused because another program holds them, in the
  // order they were refused, by the names it was given; a back end without locks has none.
  virtual std::vector<std::string> DevicesInUse() { return {}; }

  // Any thread. A state that cannot be read counts as mains.
  virtual PowerState ReadPowerState() = 0;
};

void InstallFlashSafety(FlashSafety* safety);
FlashSafety& Safety();

// The back end linked into this build (posix or win32).
FlashSafety& NativeFlashSafety();

// A lock of ours by name (letters, digits, '-', '_'), shared by every process of this user
// on this machine and held for the rest of the run; false when another process holds it.
// What the emulated machine locks its letters with.
bool TakeNamedLock(const char* name);
// Gives up every named lock and removes what stood for it (the lock files on Linux); the
// program's last step, on the main thread, once nothing takes a lock any more.
void ReleaseNamedLocks();

// Whether `name` is a lock name as TakeNamedLock takes it: 1 to 128 of those characters, so
// that it can stand in a file name and in a kernel object's name unchanged.
bool ValidLockName(const char* name);

// The two points of the core: the flash thread calls BeginFlashHold before its first
// drive command and EndFlashHold once its last one has returned, before the final stage is
// published, so that everything which follows the flash (the restart above all) finds the
// machine released. FlashHoldActive answers on any thread, for the hosts that answer the
// system's end-of-session and suspend queries.
void BeginFlashHold();
void EndFlashHold();
bool FlashHoldActive();

// Where the run stands with the drive, for the words a host finds when the program is
// asked to end: nothing sent to be written yet, a flash under way (from the moment the
// flash button starts it until its sequence has ended), or a flash that has ended. The
// dialog logic moves it forward on the dialog's thread; any thread reads it.
enum class FlashPhase : int { NotStarted, Running, Ended };
void SetFlashPhase(FlashPhase phase);
FlashPhase CurrentFlashPhase();

}  // namespace platform
