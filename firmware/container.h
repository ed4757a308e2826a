// The firmware image carried at the end of the program's own file.
#pragma once

#include <cstdint>
#include <vector>

#include "common/firmware_image.h"

namespace firmware {

// Loads the image from the file named by the process command line; shows message 5 and
// returns false on any failure.
bool LoadFirmwareImage();
// Finds and tests the container in `path`, fills Image (all but ImagePath) and merges the
// revision suffix. Shows nothing. ImageBuffer must be allocated.
bool ReadFirmwareContainer(const char* path);

// The image path as the command line gives it (quoting rules of the loader).
// Writes at most `capacity` - 1 bytes and a terminator; returns the length of the path.
int TakeImagePath(const char* command_line, char* out, int capacity);

// The checksum rule: the sum modulo 0x10000 of the image's big-endian 16-bit words.
uint16_t ComputeImageChecksum(const uint8_t* image, uint32_t length);

// True when the image in common::Image.ImageBuffer sums to the checksum its trailer
// stored. The loader never tests it, as the drive does that itself, but only after the
// whole image has been written; a tool that reports on a carried image uses it to tell a
// file that was damaged after packing. False without a buffer.
bool CarriedImageMatchesChecksum();

// UpdateVersion from image bytes 1 to 3.
void BuildUpdateVersion(uint8_t b1, uint8_t b2, uint8_t b3, char out[5]);

// ---- The layout, for the tools that write and inspect containers ------------------------
// The image, then a trailer: the image's checksum (big-endian) and the model code, and in
// the longer form two revision suffix characters.

// The smallest file that could hold an image and a trailer.
constexpr int64_t kMinimumContainerFileSize = 0x1C0004;
constexpr int kShortTrailerLength = 6;
constexpr int kLongTrailerLength = 8;

// The trailer for an image with `checksum`: the short form when `suffix` is null, else the
// long form with suffix[0] and suffix[1].
std::vector<uint8_t> BuildTrailer(uint16_t checksum, const char* suffix);

// The trailer form that the bytes ending just before `end` hold, looked for in the loader's
// order (the short form first): kShortTrailerLength, kLongTrailerLength, or 0 when neither
// ends in our model code. The kLongTrailerLength bytes before `end` must be readable.
int TrailerLengthBefore(const uint8_t* end);

}  // namespace firmware
