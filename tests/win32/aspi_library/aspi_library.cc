// A wnaspi32.dll of our own for the Windows 9x path under Wine. It serves one emulated
// target drive through the emulator's direct send entry (host adapter 0, target 0),
// completing each request later from a thread of its own and setting the request's event,
// as an ASPI library does. Nothing of the system is in it but the request layouts.
//
// ODFLASH_ASPI_MACHINE gives the machine in the emulator's textual form (the first target
// drive in it is served; default: one drive at revision 1.02). When ODFLASH_ASPI_REPORT
// names a file, the drive's verdict is written there before each request, so that once
// the program has re-read the revision after a flash the file tells what the drive now
// runs and whether its flash holds the image that the program carries.
//
// ODFLASH_ASPI_LAYOUT="ADAPTERS HA:ID HA:ID" reports ADAPTERS host adapters, serves the
// drive at the first address and lets the target at the second one never answer (its
// requests are held until the program aborts them); default "1 0:0 -1:-1".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator/direct_entry.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "transport/aspi.h"

namespace {

constexpr const char* kDefaultMachine = "E=drive:rev=1.02";

struct Library {
  platform::CriticalSection lock;
  bool started = false;
  std::unique_ptr<emulator::EmulatedMachine> machine;
  emulator::EmulatedDrive* drive = nullptr;
  std::vector<uint8_t> image;  // the carried image, empty when the program carries none
};

Library& State() {
  static Library library;
  return library;
}

const char* DeviceState(const emulator::Verdict& verdict) {
  switch (verdict.active) {
    case emulator::ActiveFirmware::Original: return "original";
    case emulator::ActiveFirmware::Updated: return "updated";
    case emulator::ActiveFirmware::Recovery: return "recovery";
  }
  return "unknown";
}

// Any thread; the first call builds the machine. False when there is no drive to serve.
bool Start() {
  Library& library = State();
  platform::ScopedCriticalSection guard(library.lock);
  if (library.started) return library.drive != nullptr;
  library.started = true;
  const char* text = std::getenv("ODFLASH_ASPI_MACHINE");
  library.machine = emulator::EmulatedMachine::FromText(text ? text : kDefaultMachine);
  if (!library.machine) return false;
  for (int i = 0; i < emulator::kLetterCount && !library.drive; ++i) {
    const char letter = static_cast<char>(emulator::kFirstLetter + i);
    const emulator::LetterConfig* config = library.machine->Letter(letter);
    if (config && config->exists && config->device.kind == emulator::DeviceKind::TargetDrive) {
      library.drive = library.machine->Drive(letter);
    }
  }
  if (!library.drive) return false;
  emulator::DirectEntryLayout layout;
  if (const char* layout_text = std::getenv("ODFLASH_ASPI_LAYOUT")) {
    unsigned adapters = 1, drive_adapter = 0, drive_target = 0;
    int hung_adapter = -1, hung_target = -1;
    if (std::sscanf(layout_text, "%u %u:%u %d:%d", &adapters, &drive_adapter, &drive_target,
                    &hung_adapter, &hung_target) >= 3 &&
        adapters >= 1 && adapters <= 255 && drive_adapter < adapters && drive_target < 8) {
      layout.adapters = static_cast<uint8_t>(adapters);
      layout.drive_adapter = static_cast<uint8_t>(drive_adapter);
      layout.drive_target = static_cast<uint8_t>(drive_target);
      layout.hung_adapter = hung_adapter;
      layout.hung_target = hung_target;
    }
  }
  emulator::InstallDirectEntry(library.drive, emulator::Completion::Later, layout);

  // The image the program carries, read from its own file for the verdict.
  library.image.assign(common::kImageLength, 0);
  common::Image.ImageBuffer = library.image.data();
  const std::string program = platform::RunningExecutablePath();
  if (program.empty() || !firmware::ReadFirmwareContainer(program.c_str())) library.image.clear();
  common::Image.ImageBuffer = nullptr;
  return true;
}

void WriteReport() {
  const char* path = std::getenv("ODFLASH_ASPI_REPORT");
  if (!path || !*path) return;
  Library& library = State();
  const emulator::Verdict verdict = library.drive->GetVerdict();
  const bool holds = !library.image.empty() &&
                     library.drive->FlashHolds(library.image.data(), library.image.size());
  FILE* out = std::fopen(path, "wb");
  if (!out) return;
  std::fprintf(out, "revision=%s firmware=%s flash=%s requests=%u withdrawn=%u\n",
               verdict.active_revision, DeviceState(verdict), holds ? "holds-image" : "differs",
               static_cast<unsigned>(emulator::DirectEntryRequests()),
               static_cast<unsigned>(emulator::DirectEntryWithdrawn()));
  std::fclose(out);
}

}  // namespace

// The library's two exports, with the C calling convention and undecorated names.
extern "C" __declspec(dllexport) uint32_t GetASPI32SupportInfo() {
  if (!Start()) return static_cast<uint32_t>(transport::SS_FAILED_INIT) << 8;
  WriteReport();
  return emulator::DirectGetASPI32SupportInfo();
}

extern "C" __declspec(dllexport) uint32_t SendASPI32Command(void* request_block) {
  if (!request_block) return transport::SS_INVALID_SRB;
  if (!Start()) {
    static_cast<transport::SRB_Header*>(request_block)->SRB_Status = transport::SS_FAILED_INIT;
    return transport::SS_FAILED_INIT;
  }
  WriteReport();
  return emulator::DirectSendASPI32Command(request_block);
}
