// Generated firmware containers for the loader, the packer and the whole runs, written
// into a scratch directory that is removed with its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A deterministic image of the full length: signature, three version characters, then a
// pattern of bytes that depends on the version so that two images never look alike.
std::vector<uint8_t> MakeImage(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t signature = 0xB4);

struct ContainerParts {
  size_t prefix = 0x10000;     // the bytes of the program in front of the image
  std::vector<uint8_t> image;  // usually MakeImage()
  std::string model_code = "ZD88";
  std::string suffix;  // "" for the 6-byte trailer, two characters for 8
  int checksum = -1;   // -1: the checksum of the image by the packing rule
};

// prefix, image, checksum (high byte first), model code, suffix: the one writer of
// containers in the tests.
std::vector<uint8_t> MakeContainer(const ContainerParts& parts);

// Files for the loader and for inspect, good and bad: each names what it shows and whether
// the updater loads it.
struct ContainerCase {
  std::string what;
  std::vector<uint8_t> bytes;
  bool loads;
};
std::vector<ContainerCase> ContainerCases();

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` into a file of that name and returns its full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace test_support
