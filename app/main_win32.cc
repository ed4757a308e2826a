// The Windows program's entry: the launcher's own part, then the portable program entry.
// Runs on the main thread.
//
// The launcher takes its own options off the front of the command line before the system
// sees it, so that the run mode ("/au") and the image path are read from what is left,
// exactly as if the options had never been given:
//   --emulate[=MACHINE]            run against an emulated machine (the emulator's textual
//                                  form, or a file holding it) instead of this one's drives
//   --emulate-rights=refuse|grant  the emulated machine's answer to the rights test
//   --emulate-language=ja|en       the emulated machine's system language
// Without them the real back ends serve the program: drive letters through the storage
// driver, the ASPI library on Windows 9x, the user's token, the real restart request.
#include <cstdio>
#include <memory>
#include <string>

#include "app/linux/launcher.h"
#include "app/program_entry.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "platform/win32/dialog_host_win32.h"

namespace {

struct LauncherLine {
  std::string program;    // the program's name as the line gives it, quotes included
  std::string remainder;  // the argument text after our options, untouched
  std::string options;    // our options, one argument a line
};

bool IsBlank(char c) { return c > 0 && static_cast<unsigned char>(c) <= 0x20; }

// Splits the line as the run mode reads it: the name runs to the next double quote when
// it begins with one, else to the first blank or control character.
LauncherLine SplitCommandLine(const std::string& line) {
  LauncherLine out;
  size_t pos = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    pos = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != '\0') ++pos;
  }
  out.program = line.substr(0, pos);
  // Our options come first; each is one argument, with double quotes removed, so that a
  // machine text with blanks can be given in quotes.
  for (;;) {
    size_t start = pos;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (line.compare(start, 9, "--emulate") != 0) {
      out.remainder = line.substr(start);
      break;
    }
    std::string argument;
    bool quoted = false;
    size_t end = start;
    for (; end < line.size() && (quoted || !IsBlank(line[end])); ++end) {
      if (line[end] == '"') {
        quoted = !quoted;
      } else {
        argument += line[end];
      }
    }
    if (argument.rfind("--emulate", 0) != 0 ||
        (argument.size() > 9 && argument[9] != '=' && argument[9] != '-')) {
      out.remainder = line.substr(start);
      break;
    }
    out.options += argument + '\n';
    pos = end;
  }
  return out;
}

void ReportToUser(const std::string& text) {
  // A GUI program has a standard output only when it was started with one (from a shell
  // under Wine, for instance); the box reaches the user in every case.
  std::fputs(text.c_str(), stderr);
  platform::Win32DialogHost().ShowMessageBox(text.c_str(), "odflash",
                                             platform::MB_OK | platform::MB_ICONERROR);
}

}  // namespace

// The entry that the runtime of a GUI program calls. Its arguments are not used: the
// program reads its command line through platform::ProcessCommandLine.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  const LauncherLine line = SplitCommandLine(platform::ProcessCommandLine());
  platform::SetProcessCommandLine(
      line.remainder.empty() ? line.program : line.program + " " + line.remainder);

  // The launcher's own options, parsed as the Linux launcher parses them.
  std::string argv_storage[2] = {"odflash", ""};
  launcher::Options options;
  size_t from = 0;
  while (from < line.options.size()) {
    const size_t to = line.options.find('\n', from);
    argv_storage[1] = line.options.substr(from, to - from);
    const char* argv[] = {argv_storage[0].c_str(), argv_storage[1].c_str()};
    const launcher::Options one = launcher::ParseOptions(2, argv);
    if (!one.error.empty()) {
      ReportToUser(one.error + "\n");
      return 0;
    }
    if (one.emulate) {
      options.emulate = true;
      options.machine = one.machine;
    }
    if (argv_storage[1].rfind("--emulate-rights=", 0) == 0) options.refuse_rights = one.refuse_rights;
    if (one.language != 0) options.language = one.language;
    from = to + 1;
  }
  if (!options.emulate && (options.refuse_rights || options.language != 0)) {
    ReportToUser("--emulate-rights and --emulate-language need --emulate\n");
    return 0;
  }

  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<launcher::EmulatedSystem> emulated_system;
  if (options.emulate) {
    std::string error;
    machine = launcher::BuildMachine(options.machine, &error);
    if (!machine) {
      ReportToUser("The emulated machine does not parse: " + error + "\n");
      return 0;
    }
    emulated_system =
        std::make_unique<launcher::EmulatedSystem>(!options.refuse_rights, options.language);
    platform::InstallDriveLetterDevices(machine.get());
    platform::InstallSystemServices(emulated_system.get());
  }
  platform::InstallDialogHost(&platform::Win32DialogHost());

  const int code = app::RunProgram();

  if (machine) {
    std::string report = launcher::MachineReport(*machine);
    if (emulated_system->restart_requested()) report += "Restart requested.\n";
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
  }
  // The emulated drives' threads may still be inside the simulator's worker; the process
  // ends here without waiting for them, as the program always does.
  platform::ExitProcessNow(code);
}
