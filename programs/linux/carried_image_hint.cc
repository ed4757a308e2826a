#include "programs/linux/carried_image_hint.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/firmware_image.h"
#include "common/model.h"

namespace launcher {
namespace {

// The two trailer forms end with the model code, or with it and two revision characters.
constexpr long kLongestTrailerTail = 6;

}  // namespace

std::string NoCarriedImageHint(const std::string& path) {
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  unsigned char tail[kLongestTrailerTail] = {};
  long size = -1;
  bool read = false;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size >= static_cast<long>(common::kImageLength) + kLongestTrailerTail &&
      std::fseek(file, size - kLongestTrailerTail, SEEK_SET) == 0) {
    read = std::fread(tail, 1, sizeof tail, file) == sizeof tail;
  }
  std::fclose(file);
  if (size < 0) return "";
  if (read && (std::memcmp(tail + 2, common::ModelCode, 4) == 0 ||
               std::memcmp(tail, common::ModelCode, 4) == 0)) {
    return "";
  }
  return "this odflash comes without a firmware image: pack the image you were given into a "
         "copy of it with odflash-pack (odflash-pack build --updater " +
         path + " --image FIRMWARE.bin -o odflash-update) and run that copy";
}

}  // namespace launcher
