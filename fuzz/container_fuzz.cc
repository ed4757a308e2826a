// The container reader over whole files: the size tests, the trailer search in both forms,
// the image's place in front of the trailer, the signature byte and the version shapes.
//
// A container is at least 1.75 MiB, far more than a fuzzer input should be, so the input
// describes a file instead of being one:
//   bytes 0-2  the file size as 0x1C0000 - 16 + this value (little-endian, modulo 1 MiB +
//              64 KiB), so that every size around the smallest container, and the
//              delivered layout with the image 0x10000 bytes in, are reachable;
//   bytes 3-10  written where the image of an 8-byte-trailer container begins (its 6-byte
//              twin begins two bytes later): the signature and the version characters;
//   the rest   written at the end of the file: the trailer and whatever precedes it.
// Everything else in the file is zero. The file lives in memory (memfd) and is read by the
// system's own file reading through its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/identity.h"
#include "firmware/container.h"

namespace {

constexpr int64_t kSmallestDescribed = 0x1C0000 - 16;

int MemoryFile() {
  static const int fd = memfd_create("container", 0);
  if (fd < 0) std::abort();
  return fd;
}

void WriteAt(int fd, const uint8_t* data, size_t length, int64_t offset) {
  if (length == 0) return;
  if (pwrite(fd, data, length, offset) != static_cast<ssize_t>(length)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static uint8_t* const buffer = new uint8_t[common::kImageLength];
  common::Image.ImageBuffer = buffer;
  drive::InitRevisionPattern();

  const uint32_t described = data[0] | data[1] << 8 | data[2] << 16;
  const int64_t file_size = kSmallestDescribed + described % 0x110000;
  const size_t head_length = size - 3 < 8 ? size - 3 : 8;
  const uint8_t* head = data + 3;
  const uint8_t* tail = head + head_length;
  size_t tail_length = size - 3 - head_length;
  if (static_cast<int64_t>(tail_length) > file_size) tail_length = static_cast<size_t>(file_size);

  const int fd = MemoryFile();
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, file_size) != 0) std::abort();
  const int64_t image_start = file_size - 8 - static_cast<int64_t>(common::kImageLength);
  WriteAt(fd, head, head_length, image_start > 0 ? image_start : 0);
  WriteAt(fd, tail, tail_length, file_size - static_cast<int64_t>(tail_length));

  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (firmware::ReadFirmwareContainer(path)) {
    // What the rest of the system relies on after a load.
    if (common::Image.ImageBuffer[0] != common::kImageSignature) std::abort();
    if (std::strlen(common::Image.UpdateVersion) > 4) std::abort();
    if (file_size < 0x1C0006) std::abort();
  }
  return 0;
}
