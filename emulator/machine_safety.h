// The flash safety of an emulated machine: it holds nothing of this computer awake and
// reads nothing of its power supply, as the emulated restart reaches nothing of it either.
// It records what the program asked of it, so that a test or the person who ran the
// emulation can see that the machine was held for the flash and released before anything
// followed, and it answers with the machine's own power supply (power=...).
//
// The letters of a named machine (name=...) are locked across processes with a lock of
// the platform's, one stable name per machine and letter, so that two programs started on
// one emulated machine contend for its drives as two programs on one computer would. The
// letters of an unnamed machine are this process's alone.
//
// Thread-safety: every call may come from any thread; the record is guarded.
#pragma once

#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"

namespace emulator {

class EmulatedFlashSafety final : public platform::FlashSafety {
 public:
  explicit EmulatedFlashSafety(const EmulatedMachine& machine);

  void HoldMachineAwake() override;
  void ReleaseMachine() override;
  bool LockDevice(const char* device) override;
  // "E:" for each letter that another program on the named machine holds.
  std::vector<std::string> DevicesInUse() override;
  platform::PowerState ReadPowerState() override;

  // Marks a point in the record, such as "restart" when the emulated restart is asked for,
  // so that the order of hold, release and that point shows.
  void Note(const std::string& event);

  // Every call in order: "hold", "release", "lock E:", "in use E:", "power", and the
  // notes.
  std::vector<std::string> Record() const;
  int Holds() const;

  // One line for the person who ran the emulation when the hold went wrong (not taken and
  // released once each, or still held at the restart); empty otherwise.
  std::string Report() const;

 private:
  void Append(const std::string& event);

  const std::string machine_name_;
  const platform::PowerState power_;
  mutable platform::CriticalSection lock_;
  std::vector<std::string> record_;  // guarded by lock_
};

}  // namespace emulator
