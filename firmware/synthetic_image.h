// A synthetic firmware image: the carried length, the signature and three version
// characters, then bytes from a fixed generator. It holds no firmware; the emulated drive
// accepts it like any image, and the same version always gives the same bytes, so a test,
// a demonstration and `odflash-pack demo-image` can each make the image the other expects.
#pragma once

#include <cstdint>
#include <vector>

namespace firmware {

// The generator: x starts at 0x0DF1A5E0 xor (v1 << 16 | v2 << 8 | v3); for each byte
// x = x * 1664525 + 1013904223 (mod 2^32) and the byte is the top 8 bits of x. The first
// four bytes are then the signature 0xB4 and the version characters.
std::vector<uint8_t> SyntheticImage(uint8_t v1, uint8_t v2, uint8_t v3);

}  // namespace firmware
