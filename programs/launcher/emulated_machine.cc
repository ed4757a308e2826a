/*
 * Turns a description into an emulated machine, puts it in the place of the real devices and, on
 * request, words what became of its drives. InstalledMachine::Install drives the sequence:
 * BuildMachine reads and parses the description, then the machine, an EmulatedSystem and an
 * emulated flash safety are handed to the platform as raw pointers. Ownership stays with the
 * InstalledMachine, so it must outlive their use. Report then combines drive verdicts, any restart
 * request and the safety's own report.
 */
#include "programs/launcher/emulated_machine.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/dialog_outputs.h"
#include "common/firmware_image.h"
#include "emulator/machine.h"
#include "emulator/machine_safety.h"
#include "emulator/verdict_text.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"

namespace launcher {
namespace {

// The whole of a small file through the platform's file services; false, with the file's
// name and the reason, when it cannot be opened or read or is larger than any machine text
// may be.
bool ReadMachineFile(const std::string& path, std::string* text, std::string* error) {
  std::string reason;
  platform::FileHandle file = platform::OpenFileForReading(path.c_str(), &reason);
  if (!file) {
    *error = "cannot read the machine file " + path + ": " + reason;
    return false;
  }
  const int64_t size = platform::FileSize(file);
  // A negative size fails here too, and the buffer is allocated only once both bounds hold.
  bool ok = size >= 0 && size <= static_cast<int64_t>(emulator::kMaxMachineTextLength);
  if (!ok) {
    *error = "the machine file " + path + " is " + std::to_string(size) +
             " bytes; a machine text is at most " +
             std::to_string(emulator::kMaxMachineTextLength) + " bytes";
  }
  if (ok) {
    std::string contents(static_cast<size_t>(size), '\0');
    uint32_t got = 0;
    ok = platform::ReadFileAt(file, 0, contents.data(), static_cast<uint32_t>(size), &got, &reason);
    // A read can succeed and still be short: with a size of 900 and 700 bytes read, the last 200
    // characters would stay NUL and reach the parser.
    if (ok && got != static_cast<uint32_t>(size)) {
      ok = false;
      reason = "it became shorter while it was read";
    }
    if (ok) {
      *text = contents;
    } else {
      *error = "cannot read the machine file " + path + ": " + reason;
    }
  }
  platform::CloseFile(file);
  return ok;
}

}  // namespace

std::string MachineFileName(const std::string& description) {
  // An equals sign, semicolon or line break marks the description as machine text: "a.txt" is a
  // file, "a=1" is text. A path containing one of these is therefore never opened, and an empty
  // description goes to the parser as text.
  const bool names_file =
      !description.empty() && description.find_first_of("=;\n") == std::string::npos;
  return names_file ? description : std::string();
}

std::unique_ptr<emulator::EmulatedMachine> BuildMachine(const std::string& description,
                                                        std::string* error) {
  std::string text = description;
  std::string reason;
  const bool names_file = !MachineFileName(description).empty();
  if (names_file && !ReadMachineFile(description, &text, &reason)) {
    if (error) *error = reason;
    return nullptr;
  }
  auto machine = emulator::EmulatedMachine::FromText(text, &reason);
  // The caller's `error` may be null, which is why the steps above report into the local `reason`.
  if (!machine && error) {
    *error = "the emulated machine does not parse: " + reason;
    if (names_file) *error = "the machine file " + description + " does not parse: " + reason;
  }
  return machine;
}

EmulatedSystem::EmulatedSystem(bool grant_rights, uint16_t language)
    : grant_rights_(grant_rights), language_(language) {}

int EmulatedSystem::PlatformId() { return platform::NativeSystemServices().PlatformId(); }

uint16_t EmulatedSystem::SystemDefaultLangId() {
  // Language 0 means no override.
  return language_ != 0 ? language_ : platform::NativeSystemServices().SystemDefaultLangId();
}

bool EmulatedSystem::UserIsAdministrator() { return grant_rights_; }

// The real process token is left untouched.
bool EmulatedSystem::AdjustShutdownPrivilege(bool) { return true; }

void EmulatedSystem::RequestRestart() {
  // MachineReport reads this flag later. Finishing the main dialog replaces the real restart,
  // which would have ended the process.
  restart_requested_ = true;
  if (common::MainDialog != nullptr) platform::Dialog().FinishDialog(common::MainDialog, 0);
}

std::string MachineReport(emulator::EmulatedMachine& machine, const EmulatedSystem& system) {
  std::string out;
  for (int i = 0; i < emulator::kLetterCount; ++i) {
    const char letter = static_cast<char>(emulator::kFirstLetter + i);
    const emulator::LetterConfig* config = machine.Letter(letter);
    emulator::EmulatedDrive* drive = machine.Drive(letter);
    if (config == nullptr || !config->exists || drive == nullptr ||
        config->device.kind != emulator::DeviceKind::TargetDrive) {
      continue;
    }
    // Stays NotAsked when no image is loaded, since there is nothing to compare the flash with.
    emulator::FlashHoldsImage holds = emulator::FlashHoldsImage::NotAsked;
    if (common::Image.ImageBuffer != nullptr) {
      holds = drive->FlashHolds(common::Image.ImageBuffer, common::kImageLength)
                  ? emulator::FlashHoldsImage::Yes
                  : emulator::FlashHoldsImage::No;
    }
    out += std::string("Emulated drive ") + letter + ": " +
           emulator::VerdictSentence(config->device.revision, drive->GetVerdict(), holds) + "\n";
  }
  if (system.restart_requested()) {
    out += "The updater asked for a restart; the emulated machine did not pass it on.\n";
  }
  return out;
}

InstalledMachine::InstalledMachine() = default;
InstalledMachine::~InstalledMachine() = default;

bool InstalledMachine::Install(const Options& options, std::string* error) {
  // The native safety goes in first, so it also covers runs without emulation and stays in force
  // if the machine cannot be built.
  platform::InstallFlashSafety(&platform::NativeFlashSafety());
  if (!options.emulate) return true;
  machine_ = BuildMachine(options.machine, error);
  if (!machine_) return false;
  system_ = std::make_unique<EmulatedSystem>(!options.refuse_rights, options.language);
  platform::InstallDriveLetterDevices(machine_.get());
  platform::InstallSystemServices(system_.get());
  safety_ = std::make_unique<emulator::EmulatedFlashSafety>(*machine_);
  platform::InstallFlashSafety(safety_.get());
  return true;
}

std::string InstalledMachine::Report() const {
  // A non-null machine after a successful Install implies that `system_` and `safety_` are set as
  // well.
  if (!machine_) return std::string();
  return MachineReport(*machine_, *system_) + safety_->Report();
}

}  // namespace launcher
