// The textual form of an emulated machine comes from the demo's command line and from test
// files: whatever it holds, parsing must end cleanly and whatever parses must build.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emulator::MachineConfig config;
  std::string error;
  if (emulator::ParseMachineConfig(text, &config, &error)) {
    emulator::EmulatedMachine machine(config);
    platform::DeviceHandle h = machine.Open("\\\\.\\E:");
    if (h != platform::kInvalidDevice) machine.Close(h);
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
