// The Linux program `odflash`: takes the launcher's own options off the command line,
// installs the services (the real ones, or an emulated machine with --emulate) and a
// dialog host (Qt on a desktop, the terminal otherwise), and runs the program entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/qt/qt_dialog_host.h"
#include "platform/system.h"
#include "platform/terminal/terminal_dialog_host.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/launcher/launcher.h"

namespace {

constexpr launcher::Program kProgram = launcher::Program::Linux;

[[noreturn]] void RefuseUsage(const std::string& what) {
  std::fprintf(stderr, "odflash: %s\n%s\nTry 'odflash --help' for more.\n", what.c_str(),
               launcher::UsageLine(kProgram).c_str());
  platform::ExitProcessNow(2);
}

}  // namespace

int main(int argc, char** argv) {
  const launcher::Options options = launcher::ParseOptions(kProgram, argc, argv);
  if (!options.error.empty()) RefuseUsage(options.error);
  if (options.help) {
    std::fputs(launcher::UsageText(kProgram).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(launcher::VersionText().c_str(), stdout);
    return 0;
  }

  // The system sees the command line without the launcher's options.
  std::vector<const char*> passed_on;
  for (const std::string& arg : options.passed_on) passed_on.push_back(arg.c_str());
  platform::SetProcessArguments(static_cast<int>(passed_on.size()), passed_on.data());

  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<launcher::EmulatedSystem> system;
  if (options.emulate) {
    std::string error;
    machine = launcher::BuildMachine(options.machine, &error);
    if (!machine) RefuseUsage(error);
    system = std::make_unique<launcher::EmulatedSystem>(!options.refuse_rights, options.language);
    platform::InstallDriveLetterDevices(machine.get());
    platform::InstallSystemServices(system.get());
  }

  launcher::Ui ui = options.ui;
  if (ui == launcher::Ui::Automatic) {
    ui = platform::QtDisplayAvailable() ? launcher::Ui::Qt : launcher::Ui::Terminal;
  }
  if (ui == launcher::Ui::Qt && !platform::QtDisplayAvailable()) {
    std::fprintf(stderr, "odflash: no display for the Qt dialog (try --ui=terminal)\n");
    return 2;
  }

  // Qt sees only the program's name: every argument belongs to the updater. Qt keeps
  // references to both for the application's lifetime, which is the process's.
  static int qt_argc = 1;
  static char* qt_argv[] = {argv[0], nullptr};
  std::unique_ptr<platform::DialogHost> host;
  if (ui == launcher::Ui::Qt) host = platform::NewQtDialogHost(qt_argc, qt_argv);
  if (!host) host = platform::NewTerminalDialogHost();
  platform::InstallDialogHost(host.get());

  const int code = app::RunProgram();

  // The host stays installed and is not destroyed: a worker thread on its way out may
  // still call it (every call returns at once now that the dialog has ended). The terminal
  // has had its modes back since the dialog ended; the process ends below.
  [[maybe_unused]] platform::DialogHost* kept = host.release();
  if (machine) std::fputs(launcher::MachineReport(*machine, *system).c_str(), stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads are never joined and may still be on their way out; ending the process
  // here keeps them from meeting destroyed module state.
  platform::ExitProcessNow(code);
}
