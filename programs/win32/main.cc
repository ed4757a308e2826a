// The Windows program's entry: the launcher's own part, then the portable program entry.
// Runs on the main thread.
//
// The launcher takes its own options (programs/launcher) off the command line before the
// system sees it, so that the run mode ("/au") and the image path are read from what is
// left, exactly as if the options had never been given. Without --emulate the real back
// ends serve the program: drive letters through the storage driver, the ASPI library on
// Windows 9x, the user's token, the real restart request.
//
// This file uses no iostreams: the runtime's file streams import functions that the
// Windows 9x runtime library does not have.
#include <cstdio>
#include <memory>
#include <string>

#include "app/program_entry.h"
#include "app/run_outcome.h"
#include "emulator/machine.h"
#include "emulator/machine_safety.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "platform/win32/dialog_host_win32.h"
#include "platform/win32/parent_console_win32.h"
#include "programs/launcher/emulated_machine.h"
#include "programs/launcher/launcher.h"
#include "programs/launcher/windows_exit_codes.h"

namespace {

constexpr launcher::Program kProgram = launcher::Program::Windows;

// A GUI program has a standard output only when it was started with one (from a shell
// under Wine, for instance); the box reaches the user in every case.
void TellUser(const std::string& text, unsigned icon) {
  std::fputs((text + "\n").c_str(), stderr);
  platform::Win32DialogHost().ShowMessageBox(text.c_str(), "odflash", platform::MB_OK | icon);
}

// --help and --version: for the console or the script that started the program, and in a
// box only when there is neither (started from the desktop).
void Tell(const std::string& text) {
  if (!platform::WriteToStartingConsole(text)) TellUser(text, platform::MB_ICONINFORMATION);
}

}  // namespace

// The entry that the runtime of a GUI program calls. Its arguments are not used: the
// program reads its command line through platform::ProcessCommandLine.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  const launcher::SplitCommandLine split =
      launcher::TakeOptionsFromCommandLine(kProgram, platform::ProcessCommandLine());
  const launcher::Options& options = split.options;
  // A mistyped option ends the program before anything is opened: run on, it would reach
  // the real drives.
  if (!options.error.empty()) {
    TellUser("odflash: " + options.error + "\n\n" + launcher::UsageLine(kProgram),
             platform::MB_ICONERROR);
    return options.exit_codes ? launcher::kExitBadOption : 0;
  }
  if (options.help) {
    Tell(launcher::UsageText(kProgram));
    return 0;
  }
  if (options.version) {
    Tell(launcher::VersionText());
    return 0;
  }
  platform::SetProcessCommandLine(split.line);

  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<launcher::EmulatedSystem> system;
  std::unique_ptr<emulator::EmulatedFlashSafety> safety;
  platform::InstallFlashSafety(&platform::NativeFlashSafety());
  if (options.emulate) {
    std::string error;
    machine = launcher::BuildMachine(options.machine, &error);
    if (!machine) {
      TellUser("odflash: " + error, platform::MB_ICONERROR);
      return options.exit_codes ? launcher::kExitBadOption : 0;
    }
    system = std::make_unique<launcher::EmulatedSystem>(!options.refuse_rights, options.language);
    platform::InstallDriveLetterDevices(machine.get());
    platform::InstallSystemServices(system.get());
    safety = std::make_unique<emulator::EmulatedFlashSafety>(*machine);
    platform::InstallFlashSafety(safety.get());
  }
  platform::InstallDialogHost(&platform::Win32DialogHost());

  // The program entry's own code is 0 whatever happened, as a caller may rely on; a
  // deployment tool that asks is told what happened instead.
  int code = app::RunProgram();
  if (options.exit_codes) code = launcher::WindowsExitCodeFor(app::LastRun());

  if (machine) {
    std::fputs((launcher::MachineReport(*machine, *system) + safety->Report()).c_str(), stdout);
    std::fflush(stdout);
  }
  // The simulator's worker may still hold the emulated letters open; the process ends
  // here without waiting for it or tearing the machine down under it.
  platform::ExitProcessNow(code);
}
