// The firmware container at the end of the program's own file. The loader runs once, on the
// preparation thread, before any drive is searched and before a flash thread can exist;
// afterwards Image is only read.
#include "firmware/container.h"

#include <cstring>
#include <new>

#include "common/model.h"
#include "common/texts.h"
#include "drive/identity.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"

namespace firmware {

namespace {

bool ReadExactly(platform::FileHandle file, int64_t offset, void* buffer, uint32_t length) {
  uint32_t got = 0;
  return platform::ReadFileAt(file, offset, buffer, length, &got) && got == length;
}

// Reads checksum and model code from the six bytes at `offset`; true when the model code
// is ours.
bool ReadTrailerAt(platform::FileHandle file, int64_t offset) {
  uint8_t trailer[6];
  if (!ReadExactly(file, offset, trailer, sizeof trailer)) return false;
  common::Image.ImageChecksum[0] = trailer[0];
  common::Image.ImageChecksum[1] = trailer[1];
  std::memcpy(common::Image.TrailerModelCode, trailer + 2, 4);
  common::Image.TrailerModelCode[4] = '\0';
  return std::memcmp(common::Image.TrailerModelCode, common::ModelCode, 4) == 0;
}

bool ReadContainer(platform::FileHandle file) {
  const int64_t size = platform::FileSize(file);
  if (size < kMinimumContainerFileSize) return false;

  // The 6-byte form is tried first: a file whose last four bytes are the model code is read
  // as that form.
  int64_t trailer_length = kShortTrailerLength;
  if (!ReadTrailerAt(file, size - kShortTrailerLength)) {
    if (!ReadTrailerAt(file, size - kLongTrailerLength)) return false;
    trailer_length = kLongTrailerLength;
  }

  if (trailer_length == kLongTrailerLength) {
    char suffix[2];
    if (!ReadExactly(file, size - 2, suffix, sizeof suffix)) return false;
    // From now on every revision test demands these two characters in places 2 and 3.
    drive::SetRevisionPatternChar(2, suffix[0]);
    drive::SetRevisionPatternChar(3, suffix[1]);
  }

  const int64_t start = size - trailer_length - static_cast<int64_t>(common::kImageLength);
  if (start < 0) return false;

  uint8_t head[4];
  if (!ReadExactly(file, start, head, sizeof head)) return false;
  if (head[0] != common::kImageSignature) return false;
  BuildUpdateVersion(head[1], head[2], head[3], common::Image.UpdateVersion);

  // The whole image in one read, straight into the buffer the flash writes from.
  return ReadExactly(file, start, common::Image.ImageBuffer, common::kImageLength);
}

bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int TakeImagePath(const char* command_line, char* out, int capacity) {
  const char* begin = command_line ? command_line : "";
  const char* end = begin;
  if (*begin == '"') {
    ++begin;
    end = begin;
    while (*end != '\0' && *end != '"') ++end;
  } else {
    while (*end != '\0' && *end != ' ') ++end;
    if (end > begin && end[-1] == '"') --end;
  }
  const int length = static_cast<int>(end - begin);
  if (out != nullptr && capacity > 0) {
    const int copied = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, begin, static_cast<size_t>(copied));
    out[copied] = '\0';
  }
  return length;
}

uint16_t ComputeImageChecksum(const uint8_t* image, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(image[i]) << 8 | image[i + 1];
  }
  return static_cast<uint16_t>(sum);
}

bool CarriedImageMatchesChecksum() {
  const common::FirmwareImage& image = common::Image;
  if (image.ImageBuffer == nullptr) return false;
  const uint16_t computed = ComputeImageChecksum(image.ImageBuffer, common::kImageLength);
  return image.ImageChecksum[0] == (computed >> 8) && image.ImageChecksum[1] == (computed & 0xFF);
}

std::vector<uint8_t> BuildTrailer(uint16_t checksum, const char* suffix) {
  std::vector<uint8_t> trailer(suffix ? kLongTrailerLength : kShortTrailerLength);
  trailer[0] = static_cast<uint8_t>(checksum >> 8);
  trailer[1] = static_cast<uint8_t>(checksum & 0xFF);
  std::memcpy(trailer.data() + 2, common::ModelCode, 4);
  if (suffix) std::memcpy(trailer.data() + 6, suffix, 2);
  return trailer;
}

int TrailerLengthBefore(const uint8_t* end) {
  if (std::memcmp(end - 4, common::ModelCode, 4) == 0) return kShortTrailerLength;
  if (std::memcmp(end - 6, common::ModelCode, 4) == 0) return kLongTrailerLength;
  return 0;
}

void BuildUpdateVersion(uint8_t b1, uint8_t b2, uint8_t b3, char out[5]) {
  if (IsAsciiLetter(b1)) {
    out[0] = static_cast<char>(b2);
    out[1] = '0';
    out[2] = static_cast<char>(b3);
    out[3] = static_cast<char>(b1);
  } else {
    out[0] = static_cast<char>(b1);
    out[1] = '.';
    out[2] = static_cast<char>(b2);
    out[3] = static_cast<char>(b3);
  }
  out[4] = '\0';
}

bool ReadFirmwareContainer(const char* path) {
  if (path == nullptr || common::Image.ImageBuffer == nullptr) return false;
  platform::FileHandle file = platform::OpenFileForReading(path);
  if (file == nullptr) return false;
  const bool loaded = ReadContainer(file);
  platform::CloseFile(file);
  return loaded;
}

bool LoadFirmwareImage() {
  // The path and the buffer live until the program ends; a second call reuses them.
  const char* line = platform::ProcessCommandLine();
  if (common::Image.ImagePath == nullptr) {
    const int length = TakeImagePath(line, nullptr, 0);
    common::Image.ImagePath = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (common::Image.ImagePath != nullptr)
      TakeImagePath(line, common::Image.ImagePath, length + 1);
  }
  if (common::Image.ImageBuffer == nullptr)
    common::Image.ImageBuffer = new (std::nothrow) uint8_t[common::kImageLength];

  // Without the path or the buffer nothing can be read: that is reported as a bad file.
  if (common::Image.ImagePath != nullptr && common::Image.ImageBuffer != nullptr &&
      ReadFirmwareContainer(common::Image.ImagePath)) {
    return true;
  }
  platform::Dialog().ShowMessageBox(
      common::Message(5), common::kCaptionUpdater,
      platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL);
  return false;
}

}  // namespace firmware
