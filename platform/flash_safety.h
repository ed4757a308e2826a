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

}  // namespace platform
