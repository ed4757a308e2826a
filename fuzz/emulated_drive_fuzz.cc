// Any sequence of command bytes, directions and lengths sent to the emulated drive must be
// answered within the data buffer it was given, without a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/emulated_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emulator::EmulatedDrive drive;
  // Each command: CDB length, 16 CDB bytes, direction, data length (2 bytes, big-endian).
  constexpr size_t kRecord = 20;
  std::vector<uint8_t> buffer;
  for (size_t at = 0; at + kRecord <= size && at < 64 * kRecord; at += kRecord) {
    const uint8_t* r = data + at;
    emulator::CommandRequest request;
    request.cdb = r + 1;
    request.cdb_length = static_cast<uint8_t>(r[0] % 18);
    request.direction = static_cast<emulator::Direction>(r[17] % 3);
    request.data_length = (uint32_t(r[18]) << 8 | r[19]) * 2;
    // The buffer is exactly as long as the request says, so that any overrun is seen.
    buffer.assign(request.data_length, 0x5A);
    request.data = request.data_length ? buffer.data() : nullptr;
    const emulator::CommandResult result = drive.Execute(request);
    if (result.data_transferred > request.data_length) __builtin_trap();
  }
  drive.GetVerdict();
  return 0;
}
