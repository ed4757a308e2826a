// The emulated machine that --emulate puts in place of the real one, for both programs:
// built from its textual form or a file holding it, with system services that never reach
// the real system, and a report of what became of each emulated drive. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system.h"
#include "programs/launcher/launcher.h"

namespace emulator {
class EmulatedFlashSafety;
class EmulatedMachine;
}  // namespace emulator

namespace launcher {

// The machine that --emulate describes. `description` is the textual form itself or, when
// it holds none of '=', ';' and a line end (which every machine text with a letter has),
// the name of a file holding it. Null and `error` set (one sentence, naming the file when
// there is one) when the file cannot be read or the text does not parse.
std::unique_ptr<emulator::EmulatedMachine> BuildMachine(const std::string& description,
                                                        std::string* error);

// The file that `description` names, or "" when it is a machine text itself.
std::string MachineFileName(const std::string& description);

// The system services of an emulated machine: the platform and the language of this
// system (or the language asked for), a rights test that answers as configured, and a
// restart that is only recorded: it ends the dialog, as the system's restart would end the
// program, and the launcher reports it afterwards. Nothing reaches the real system.
class EmulatedSystem final : public platform::SystemServices {
 public:
  EmulatedSystem(bool grant_rights, uint16_t language);

  int PlatformId() override;
  uint16_t SystemDefaultLangId() override;
  bool UserIsAdministrator() override;
  bool AdjustShutdownPrivilege(bool enable) override;
  // Main thread, inside the dialog.
  void RequestRestart() override;

  bool restart_requested() const { return restart_requested_; }

 private:
  bool grant_rights_;
  uint16_t language_;
  bool restart_requested_ = false;
};

// What became of each emulated target drive, for the person who ran the emulation: the
// firmware it runs now and whether its flash holds the carried image; and, when the
// updater asked for one, that the restart was not passed on.
std::string MachineReport(emulator::EmulatedMachine& machine, const EmulatedSystem& system);

// The machine a program's run talks to: the real one (its flash safety is the native
// one), or with --emulate the emulated machine, its system services and its flash safety
// in place of the real ones. Both entries make one and keep it to the end of the process:
// the seams it installs point into it.
class InstalledMachine {
 public:
  // Out of line, where the emulated pieces are complete types.
  InstalledMachine();
  ~InstalledMachine();

  // Installs the native flash safety and, with `options.emulate`, builds the machine that
  // `options.machine` describes and installs its drive letters, system services and
  // flash safety. False, with `error` as BuildMachine forms it and nothing emulated
  // installed, when the machine cannot be built.
  bool Install(const Options& options, std::string* error);

  bool emulated() const { return machine_ != nullptr; }
  // The emulated machine and its system services; null for the real one.
  emulator::EmulatedMachine* machine() const { return machine_.get(); }
  const EmulatedSystem* system() const { return system_.get(); }

  // What became of the emulated machine (MachineReport, then the flash safety's line
  // when the hold went wrong); "" for the real one.
  std::string Report() const;

 private:
  std::unique_ptr<emulator::EmulatedMachine> machine_;
  std::unique_ptr<EmulatedSystem> system_;
  std::unique_ptr<emulator::EmulatedFlashSafety> safety_;
};

}  // namespace launcher
