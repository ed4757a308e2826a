// What the benchmarks share: times, medians, the floor-beside-system counters, and the
// flash's command list and steps, so that a floor and the system send the same commands.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
double Median(std::vector<double> v);

// Sets floor_median_us, system_median_us, added_median_us and ratio.
void ReportPair(benchmark::State& state, const std::vector<double>& floor,
                const std::vector<double>& system);

enum class DataDirection { None, In, Out };

// One command of a flash as the drive receives it.
struct FlashCommand {
  uint8_t cdb[12];
  uint8_t cdb_length;
  DataDirection direction;
  const uint8_t* data;  // data out; a data-in command brings its own buffer
  uint32_t length;
};

// The 117 commands of a whole flash of `image` (the carried image, checksum bytes
// `checksum_high`, `checksum_low`): enter, identity, 56 writes, checksum, both commit passes,
// leave.
std::vector<FlashCommand> FlashCommands(const uint8_t* image, uint8_t checksum_high,
                                        uint8_t checksum_low);

// The flash sequence's steps as the flash thread runs them over the loaded image, without
// the pause after the leave command, which is a sleep of the sequence's own and no software
// cost. True when every step succeeded.
bool FlashWithoutPause();

}  // namespace bench
