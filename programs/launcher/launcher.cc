#include "programs/launcher/launcher.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/dialog_outputs.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"

namespace launcher {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A machine description is small; a larger file is not one.
bool ReadSmallFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > emulator::kMaxMachineTextLength) return false;
  }
  *out = text;
  return true;
}

const char* FirmwareName(emulator::ActiveFirmware active) {
  switch (active) {
    case emulator::ActiveFirmware::Original: return "its original firmware";
    case emulator::ActiveFirmware::Updated: return "updated firmware";
    case emulator::ActiveFirmware::Recovery: return "the recovery firmware (flash corrupt)";
  }
  return "";
}

}  // namespace

const char* const kDefaultMachine = "E=drive:rev=1.02,medium,delay=demo";

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--ui=qt") {
      options.ui = Ui::Qt;
    } else if (arg == "--ui=terminal") {
      options.ui = Ui::Terminal;
    } else if (StartsWith(arg, "--ui=") || arg == "--ui") {
      options.error = "--ui takes qt or terminal";
    } else if (arg == "--emulate") {
      options.emulate = true;
      options.machine = kDefaultMachine;
    } else if (StartsWith(arg, "--emulate=")) {
      options.emulate = true;
      options.machine = arg.substr(std::strlen("--emulate="));
    } else if (arg == "--emulate-rights=refuse" || arg == "--emulate-rights=grant") {
      options.refuse_rights = arg == "--emulate-rights=refuse";
    } else if (arg == "--emulate-language=ja" || arg == "--emulate-language=en") {
      options.language = arg == "--emulate-language=ja" ? platform::kLangJapanese
                                                        : platform::kLangEnglishUs;
    } else if (StartsWith(arg, "--emulate-report=") && arg.size() > std::strlen("--emulate-report=")) {
      options.report_file = arg.substr(std::strlen("--emulate-report="));
    } else if (StartsWith(arg, "--emulate-")) {
      options.error = "unknown option " + arg;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      options.passed_on.push_back(arg);
    }
  }
  if (options.error.empty() && !options.emulate &&
      (options.refuse_rights || options.language != 0 || !options.report_file.empty())) {
    options.error = "--emulate-rights, --emulate-language and --emulate-report need --emulate";
  }
  return options;
}

std::string UsageText() {
  return "usage: odflash [--ui=qt|terminal] [--emulate[=MACHINE]] [/au]\n"
         "       odflash --help | --version\n"
         "\n"
         "Updates the firmware of ZD-8800 drives with the image this program carries.\n"
         "\n"
         "  /au                 unattended run: flash the one drive found, then end\n"
         "  --ui=qt             the Qt dialog (the default when a display is there)\n"
         "  --ui=terminal       the terminal front end (the default without a display)\n"
         "  --emulate[=MACHINE] run against an emulated machine instead of this one;\n"
         "                      MACHINE is its textual form or a file holding it\n"
         "                      (default: \"" +
         std::string(kDefaultMachine) +
         "\")\n"
         "  --emulate-rights=refuse   the emulated machine refuses the rights test\n"
         "  --emulate-language=ja|en  the emulated machine's system language\n"
         "  --emulate-report=FILE     the machine's report at the end goes to FILE as well\n"
         "                            (Linux; the terminal may be gone by then)\n"
         "  --version           this program's version and the carried firmware's\n"
         "\n"
         "Every other argument is passed on to the updater untouched.\n";
}

std::unique_ptr<emulator::EmulatedMachine> BuildMachine(const std::string& description,
                                                        std::string* error) {
  std::string text = description;
  std::string from_file;
  if (!description.empty() && description.find_first_of("=\n;") == std::string::npos &&
      ReadSmallFile(description, &from_file)) {
    text = from_file;
  }
  std::string reason;
  auto machine = emulator::EmulatedMachine::FromText(text, &reason);
  if (!machine && error) *error = reason;
  return machine;
}

EmulatedSystem::EmulatedSystem(bool grant_rights, int language)
    : grant_rights_(grant_rights), language_(language) {}

int EmulatedSystem::PlatformId() { return platform::NativeSystemServices().PlatformId(); }

uint16_t EmulatedSystem::SystemDefaultLangId() {
  return language_ != 0 ? static_cast<uint16_t>(language_)
                        : platform::NativeSystemServices().SystemDefaultLangId();
}

bool EmulatedSystem::UserIsAdministrator() { return grant_rights_; }

bool EmulatedSystem::AdjustShutdownPrivilege(bool) { return true; }

void EmulatedSystem::RequestRestart() {
  restart_requested_ = true;
  if (common::MainDialog != nullptr) platform::Dialog().FinishDialog(common::MainDialog, 0);
}

std::string MachineReport(emulator::EmulatedMachine& machine) {
  std::ostringstream out;
  for (int i = 0; i < emulator::kLetterCount; ++i) {
    const char letter = static_cast<char>(emulator::kFirstLetter + i);
    const emulator::LetterConfig* config = machine.Letter(letter);
    emulator::EmulatedDrive* drive = machine.Drive(letter);
    if (config == nullptr || !config->exists || drive == nullptr ||
        config->device.kind != emulator::DeviceKind::TargetDrive) {
      continue;
    }
    const emulator::Verdict verdict = drive->GetVerdict();
    out << "Emulated drive " << letter << ": revision " << config->device.revision << " -> "
        << verdict.active_revision << ", running " << FirmwareName(verdict.active);
    if (verdict.mode == emulator::Mode::Download) out << ", still in download mode";
    if (common::Image.ImageBuffer != nullptr &&
        verdict.active != emulator::ActiveFirmware::Original) {
      out << ", flash "
          << (drive->FlashHolds(common::Image.ImageBuffer, common::kImageLength)
                  ? "holds the carried image byte for byte"
                  : "does not hold the carried image");
    }
    out << "\n";
  }
  return out.str();
}

std::string CarriedFirmwareVersion() {
  const std::string path = platform::RunningExecutablePath();
  if (path.empty()) return "";
  std::vector<uint8_t> buffer(common::kImageLength);
  // ReadFirmwareContainer fills the module's image record (and merges the revision
  // characters); the record is put back, and --version ends the process right after.
  const common::FirmwareImage saved = common::Image;
  common::Image.ImageBuffer = buffer.data();
  std::string version;
  if (firmware::ReadFirmwareContainer(path.c_str())) version = common::Image.UpdateVersion;
  common::Image = saved;
  return version;
}

}  // namespace launcher
