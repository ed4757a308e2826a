/*
 * Turns timing samples in seconds into median counters, and supplies the two sides of a flash
 * comparison. One side is a prepared list of raw commands that a benchmark sends itself; the other
 * runs the firmware and drive steps over the loaded image. A change to the steps of one side has
 * to be matched in the other, or the difference no longer measures software cost alone. The list
 * points into the image instead of copying it, so the image must outlive the list.
 */
#include "bench/bench_measures.h"

#include <algorithm>

#include "common/firmware_image.h"
#include "drive/commands.h"
#include "firmware/flash_sequence.h"

namespace bench {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes its own copy, so sorting leaves the caller's samples in order. An even count gives the
// upper of the two middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void ReportPair(benchmark::State& state, const std::vector<double>& floor,
                const std::vector<double>& system) {
  const double f = Median(floor), s = Median(system);
  state.counters["floor_median_us"] = f * 1e6;
  state.counters["system_median_us"] = s * 1e6;
  state.counters["added_median_us"] = (s - f) * 1e6;
  // A floor median of zero, as from no samples, reports 0 instead of dividing by it.
  state.counters["ratio"] = f > 0 ? s / f : 0;
}

std::vector<FlashCommand> FlashCommands(const uint8_t* image, uint8_t checksum_high,
                                        uint8_t checksum_low) {
  std::vector<FlashCommand> commands;
  auto add = [&](std::initializer_list<uint8_t> bytes, DataDirection direction, const uint8_t* data,
                 uint32_t length) {
    // Value initialisation zeroes the block, so a six-byte command leaves the last six bytes of
    // `cdb` zero. `bytes` must not exceed the 12 that `cdb` holds.
    FlashCommand command{};
    std::copy(bytes.begin(), bytes.end(), command.cdb);
    command.cdb_length = static_cast<uint8_t>(bytes.size());
    command.direction = direction;
    command.data = data;
    command.length = length;
    commands.push_back(command);
  };
  add({0xCC, 1, 1, 0, 'Z', 'D', '8', '8', 0, 0, 0, 0}, DataDirection::None, nullptr, 0);
  add({0x12, 0, 0, 0, 48, 0}, DataDirection::In, nullptr, 48);
  for (uint32_t i = 0; i < 56; ++i) {
    // The address goes out high byte first: i = 1 gives 0x38000, sent as 0x03, 0x80, and the last,
    // i = 55, gives 0x1E8000. `image` must hold 56 * 0x8000 bytes.
    const uint32_t address = 0x30000 + i * 0x8000;
    add({0xCB, 1, 0, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), 0, 0,
         0, 8, 0, 0, 0},
        DataDirection::Out, image + i * 0x8000, 0x8000);
  }
  add({0xCC, 4, checksum_high, checksum_low, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, nullptr,
      0);
  for (uint8_t sub : {uint8_t{4}, uint8_t{2}}) {
    // Sub-command 4 covers bits 3 to 31 (29 commands) and 2 covers bits 3 to 30 (28). These 57,
    // the 56 writes and the four single commands make 117.
    for (int bit = 3; bit <= (sub == 4 ? 31 : 30); ++bit) {
      const uint32_t mask = 1u << bit;
      add({0xCB, sub, 0, 0, 0, static_cast<uint8_t>(mask >> 24), static_cast<uint8_t>(mask >> 16),
           static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask), 0, 0, 0},
          DataDirection::None, nullptr, 0);
    }
  }
  add({0xCC, 1, 0, 0, 'Z', 'D', '8', '8', 0, 0, 0, 0}, DataDirection::None, nullptr, 0);
  return commands;
}

bool FlashWithoutPause() {
  const uint16_t checksum =
      static_cast<uint16_t>(common::Image.ImageChecksum[0] << 8 | common::Image.ImageChecksum[1]);
  // The order matters, and && stops at the first failure, so no later step runs, the leave command
  // included. The image and FlashSource must be set beforehand.
  return firmware::SwitchDownloadMode(true) &&
         firmware::WriteImage(firmware::kFirstImageAddress, firmware::FlashSource,
                              common::kImageLength) &&
         firmware::VerifyImageChecksum(checksum) && firmware::CommitPass(4) &&
         firmware::CommitPass(2) && drive::SetDownloadMode(0) == 1;
}

}  // namespace bench
