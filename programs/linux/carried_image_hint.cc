/*
 * Decides from the last bytes of the program's file whether a firmware container is attached, and
 * words the packing advice when none is.
 */
#include "programs/linux/carried_image_hint.h"

#include <cstdint>
#include <cstdio>

#include "firmware/container.h"

namespace launcher {

std::string NoCarriedImageHint(const std::string& path) {
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  uint8_t tail[firmware::kLongTrailerLength] = {};
  // Stays -1 when seeking or telling fails, which ends in no hint.
  long size = -1;
  bool read = false;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // Without these bounds the seek could land before the file's start; a shorter file skips the
  // read and gets the hint.
  if (size >= firmware::kMinimumContainerFileSize && size >= firmware::kLongTrailerLength &&
      std::fseek(file, size - firmware::kLongTrailerLength, SEEK_SET) == 0) {
    read = std::fread(tail, 1, sizeof tail, file) == sizeof tail;
  }
  std::fclose(file);
  if (size < 0) return "";
  if (read && firmware::TrailerLengthBefore(tail + sizeof tail) != 0) return "";
  return "this odflash comes without a firmware image: pack the image you were given into a "
         "copy of it with odflash-pack (odflash-pack build --updater " +
         path + " --image FIRMWARE.bin -o odflash-update) and run that copy";
}

}  // namespace launcher
