// The Linux launcher's own part: its options, taken off the command line before the
// system sees it, and the emulated machine that --emulate puts in place of the real one.
// Runs on the main thread, before and after the program entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace emulator {
class EmulatedMachine;
}

namespace launcher {

enum class Ui { Automatic, Qt, Terminal };

struct Options {
  Ui ui = Ui::Automatic;
  bool emulate = false;
  std::string machine;         // the machine's textual form, or a file holding it
  bool refuse_rights = false;  // --emulate-rights=refuse
  int language = 0;            // --emulate-language: 1041, 1033, or 0 for the system's
  std::string report_file;     // --emulate-report: the machine's report goes there too
  bool help = false;
  bool version = false;
  std::vector<std::string> passed_on;  // everything else, in order and untouched
  std::string error;                   // set when an option of ours was malformed
};

// The default emulated machine: one target drive at revision 1.02 with a medium in the
// tray, taking about as long as a real drive.
extern const char* const kDefaultMachine;

// Takes the launcher's options out of argv[1..]; any other argument, "/au" among them,
// is passed on in its place in the order given.
Options ParseOptions(int argc, const char* const* argv);

std::string UsageText();

// The machine that --emulate describes. `description` is the textual form itself or,
// when it names a readable file, that file's contents. Null and `error` when it does not
// parse.
std::unique_ptr<emulator::EmulatedMachine> BuildMachine(const std::string& description,
                                                        std::string* error);

// The system services of an emulated machine: the platform and the language of this
// system (or the language asked for), a rights test that answers as configured, and a
// restart that is only recorded and reported. Nothing reaches the real system.
class EmulatedSystem final : public platform::SystemServices {
 public:
  EmulatedSystem(bool grant_rights, int language);

  int PlatformId() override;
  uint16_t SystemDefaultLangId() override;
  bool UserIsAdministrator() override;
  bool AdjustShutdownPrivilege(bool enable) override;
  // Main thread, inside the dialog. Records the request and ends the dialog, as the
  // system's restart would end the program; the launcher reports it afterwards.
  void RequestRestart() override;

  bool restart_requested() const { return restart_requested_; }

 private:
  bool grant_rights_;
  int language_;
  bool restart_requested_ = false;
};

// What became of each emulated target drive, for the person who ran the emulation: the
// firmware it runs now and whether its flash holds the carried image.
std::string MachineReport(emulator::EmulatedMachine& machine);

// The update version of the image carried by the running executable, or "" when it
// carries none. Reads the file only; shows nothing.
std::string CarriedFirmwareVersion();

}  // namespace launcher
