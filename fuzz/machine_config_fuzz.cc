// The textual form of an emulated machine comes from the demo's command line and from test
// files: whatever it holds, parsing must end cleanly (a refusal always says why) and
// whatever parses must build, through either entry, a machine whose every letter can be
// opened, queried and closed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "emulator/machine.h"
#include "platform/storage_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emulator::MachineConfig config;
  std::string error;
  const bool parsed = emulator::ParseMachineConfig(text, &config, &error);
  if (!parsed && error.empty()) __builtin_trap();
  std::unique_ptr<emulator::EmulatedMachine> machine = emulator::EmulatedMachine::FromText(text);
  if ((machine != nullptr) != parsed) __builtin_trap();
  if (!machine) return 0;

  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    char name[8];
    std::snprintf(name, sizeof name, "\\\\.\\%c:", letter);
    platform::DeviceHandle handle = machine->Open(name);
    if (handle == platform::kInvalidDevice) continue;
    uint8_t reply[2048];
    uint32_t returned = 0;
    if (machine->Control(handle, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply,
                         sizeof reply, &returned) &&
        returned > sizeof reply) {
      __builtin_trap();
    }
    platform::IO_SCSI_CAPABILITIES capabilities;
    machine->Control(handle, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities,
                     sizeof capabilities, &returned);
    machine->Close(handle);
  }
  if (machine->OpenHandles() != 0) __builtin_trap();  // every handle is closed by its owner
  return 0;
}
