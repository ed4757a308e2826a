// The run mode and the image path are both read from a command line anyone can write. The
// first input byte picks the capacity of the path buffer, so that the cut at a short buffer
// is exercised as well as the whole path; the path buffer is exactly that large, so a write
// past it is an AddressSanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/run_mode.h"
#include "firmware/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int capacity = data[0];
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);

  app::ParseRunMode(line.c_str());

  const int length = firmware::TakeImagePath(line.c_str(), nullptr, 0);
  if (length < 0 || static_cast<size_t>(length) > line.size()) std::abort();
  std::unique_ptr<char[]> path(new char[capacity == 0 ? 1 : capacity]);
  if (firmware::TakeImagePath(line.c_str(), capacity == 0 ? nullptr : path.get(), capacity) !=
      length) {
    std::abort();
  }
  if (capacity > 0) {
    // The copy is the path's first characters, cut to the buffer and terminated.
    const size_t copied = std::strlen(path.get());
    if (copied != static_cast<size_t>(length < capacity - 1 ? length : capacity - 1)) std::abort();
  }
  return 0;
}
