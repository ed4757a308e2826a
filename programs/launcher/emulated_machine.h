// The emulated machine that --emulate puts in place of the real one, for both programs:
// built from its textual form or a file holding it, with system services that never reach
// the real system, and a report of what became of each emulated drive. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system.h"

namespace emulator {
class EmulatedMachine;
}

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

}  // namespace launcher
