/*
 * Fills a whole image from a generator seeded by the version, then overwrites the first four
 * bytes, so byte 4 still holds the generator's fifth output.
 */
#include "firmware/synthetic_image.h"

#include "common/firmware_image.h"

namespace firmware {

std::vector<uint8_t> SyntheticImage(uint8_t v1, uint8_t v2, uint8_t v3) {
  std::vector<uint8_t> image(common::kImageLength);
  uint32_t x = 0x0DF1A5E0u ^ (uint32_t{v1} << 16 | uint32_t{v2} << 8 | v3);
  for (uint8_t& byte : image) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  image[0] = common::kImageSignature;
  image[1] = v1;
  image[2] = v2;
  image[3] = v3;
  return image;
}

}  // namespace firmware
