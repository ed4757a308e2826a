// The run mode is read from a command line anyone can write.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  app::ParseRunMode(line.c_str());
  return 0;
}
