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
//
// This file uses no iostreams: the runtime's file streams import functions that the
// Windows 9x runtime library does not have.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/dialog_outputs.h"
#include "app/program_entry.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "platform/win32/dialog_host_win32.h"

namespace {

// The same default machine as the Linux launcher's: one target drive at revision 1.02
// with a medium in the tray, taking about as long as a real drive.
constexpr const char* kDefaultMachine = "e=drive:rev=1.02,medium,delay=demo";

struct LauncherOptions {
  bool emulate = false;
  std::string machine;
  bool refuse_rights = false;
  uint16_t language = 0;  // 0: the system's own
  std::string error;
};

struct SplitLine {
  std::string program;    // the program's name as the line gives it, quotes included
  std::string remainder;  // the argument text after our options, untouched
  LauncherOptions options;
};

bool IsBlank(char c) { return c != 0 && static_cast<unsigned char>(c) <= 0x20; }

void TakeOption(const std::string& argument, LauncherOptions* options) {
  if (argument == "--emulate") {
    options->emulate = true;
    options->machine = kDefaultMachine;
  } else if (argument.rfind("--emulate=", 0) == 0) {
    options->emulate = true;
    options->machine = argument.substr(10);
  } else if (argument == "--emulate-rights=refuse" || argument == "--emulate-rights=grant") {
    options->refuse_rights = argument == "--emulate-rights=refuse";
  } else if (argument == "--emulate-language=ja" || argument == "--emulate-language=en") {
    options->language =
        argument == "--emulate-language=ja" ? platform::kLangJapanese : platform::kLangEnglishUs;
  } else {
    options->error = "unknown option " + argument;
  }
}

// Splits the line as the run mode reads it (the name runs to the next double quote when
// it begins with one, else to the first blank or control character), then takes the
// arguments that begin with "--emulate" off its front. Each such argument may hold double
// quotes, which are removed, so that a machine text with blanks can be given.
SplitLine SplitCommandLine(const std::string& line) {
  SplitLine out;
  size_t pos = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    pos = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  }
  out.program = line.substr(0, pos);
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
    TakeOption(argument, &out.options);
    pos = end;
  }
  if (out.options.error.empty() && !out.options.emulate &&
      (out.options.refuse_rights || out.options.language != 0)) {
    out.options.error = "--emulate-rights and --emulate-language need --emulate";
  }
  return out;
}

// The machine text itself, or the contents of the file it names (a machine text always
// holds '='; a file name given without one is read, up to the emulator's size limit).
bool MachineText(const std::string& argument, std::string* text) {
  *text = argument;
  if (argument.empty() || argument.find_first_of("=;\n") != std::string::npos) return true;
  platform::FileHandle file = platform::OpenFileForReading(argument.c_str());
  if (!file) return true;  // not a file: let the parser say what is wrong with it
  const int64_t size = platform::FileSize(file);
  bool ok = size >= 0 && size <= static_cast<int64_t>(emulator::kMaxMachineTextLength);
  if (ok) {
    std::string contents(static_cast<size_t>(size), '\0');
    uint32_t got = 0;
    ok = platform::ReadFileAt(file, 0, contents.data(), static_cast<uint32_t>(size), &got) &&
         got == static_cast<uint32_t>(size);
    if (ok) *text = contents;
  }
  platform::CloseFile(file);
  return ok;
}

// The system services of an emulated machine: this system's platform and language (or
// the language asked for), a rights test that answers as configured, and a restart that
// is only recorded: it ends the dialog, as the system's restart would end the program.
class EmulatedSystem final : public platform::SystemServices {
 public:
  EmulatedSystem(bool grant_rights, uint16_t language)
      : grant_rights_(grant_rights), language_(language) {}

  int PlatformId() override { return platform::NativeSystemServices().PlatformId(); }
  uint16_t SystemDefaultLangId() override {
    return language_ != 0 ? language_ : platform::NativeSystemServices().SystemDefaultLangId();
  }
  bool UserIsAdministrator() override { return grant_rights_; }
  bool AdjustShutdownPrivilege(bool) override { return true; }
  // Main thread, inside the dialog.
  void RequestRestart() override {
    restart_requested_ = true;
    if (common::MainDialog != nullptr) platform::Dialog().FinishDialog(common::MainDialog, 0);
  }

  bool restart_requested() const { return restart_requested_; }

 private:
  bool grant_rights_;
  uint16_t language_;
  bool restart_requested_ = false;
};

const char* FirmwareName(emulator::ActiveFirmware active) {
  switch (active) {
    case emulator::ActiveFirmware::Original: return "its original firmware";
    case emulator::ActiveFirmware::Updated: return "updated firmware";
    case emulator::ActiveFirmware::Recovery: return "the recovery firmware (flash corrupt)";
  }
  return "";
}

// What became of each emulated target drive, in the Linux launcher's words.
std::string MachineReport(emulator::EmulatedMachine& machine) {
  std::string out;
  for (int i = 0; i < emulator::kLetterCount; ++i) {
    const char letter = static_cast<char>(emulator::kFirstLetter + i);
    const emulator::LetterConfig* config = machine.Letter(letter);
    emulator::EmulatedDrive* drive = machine.Drive(letter);
    if (config == nullptr || !config->exists || drive == nullptr ||
        config->device.kind != emulator::DeviceKind::TargetDrive) {
      continue;
    }
    const emulator::Verdict verdict = drive->GetVerdict();
    out += std::string("Emulated drive ") + letter + ": revision " + config->device.revision +
           " -> " + verdict.active_revision + ", running " + FirmwareName(verdict.active);
    if (verdict.mode == emulator::Mode::Download) out += ", still in download mode";
    if (common::Image.ImageBuffer != nullptr &&
        verdict.active != emulator::ActiveFirmware::Original) {
      out += drive->FlashHolds(common::Image.ImageBuffer, common::kImageLength)
                 ? ", flash holds the carried image byte for byte"
                 : ", flash does not hold the carried image";
    }
    out += "\n";
  }
  return out;
}

void ReportToUser(const std::string& text) {
  // A GUI program has a standard error only when it was started with one (from a shell
  // under Wine, for instance); the box reaches the user in every case.
  std::fputs((text + "\n").c_str(), stderr);
  platform::Win32DialogHost().ShowMessageBox(text.c_str(), "odflash",
                                             platform::MB_OK | platform::MB_ICONERROR);
}

}  // namespace

// The entry that the runtime of a GUI program calls. Its arguments are not used: the
// program reads its command line through platform::ProcessCommandLine.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  const SplitLine line = SplitCommandLine(platform::ProcessCommandLine());
  platform::SetProcessCommandLine(
      line.remainder.empty() ? line.program : line.program + " " + line.remainder);
  const LauncherOptions& options = line.options;
  if (!options.error.empty()) {
    ReportToUser(options.error);
    return 0;
  }

  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<EmulatedSystem> emulated_system;
  if (options.emulate) {
    std::string text;
    std::string error = "cannot read the file";
    if (MachineText(options.machine, &text)) machine = emulator::EmulatedMachine::FromText(text, &error);
    if (!machine) {
      ReportToUser("The emulated machine " + options.machine + " is not usable: " + error);
      return 0;
    }
    emulated_system = std::make_unique<EmulatedSystem>(!options.refuse_rights, options.language);
    platform::InstallDriveLetterDevices(machine.get());
    platform::InstallSystemServices(emulated_system.get());
  }
  platform::InstallDialogHost(&platform::Win32DialogHost());

  const int code = app::RunProgram();

  if (machine) {
    std::string report = MachineReport(*machine);
    if (emulated_system->restart_requested()) report += "Restart requested.\n";
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
  }
  // The simulator's worker may still hold the emulated letters open; the process ends
  // here without waiting for it or tearing the machine down under it.
  platform::ExitProcessNow(code);
}
