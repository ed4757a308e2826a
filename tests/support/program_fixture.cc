#include "tests/support/program_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "firmware/container.h"
#include "platform/kernel.h"

namespace test_support {

std::vector<uint8_t> MakeFirmwareImage(char v1, char v2, char v3) {
  std::vector<uint8_t> image(common::kImageLength);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 12));
  }
  image[0] = common::kImageSignature;
  image[1] = static_cast<uint8_t>(v1);
  image[2] = static_cast<uint8_t>(v2);
  image[3] = static_cast<uint8_t>(v3);
  return image;
}

std::string WriteProgramFile(const std::vector<uint8_t>& image, const char revision_suffix[2]) {
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("odflash-run-" + std::to_string(stamp) + "-" + std::to_string(serial++) + ".exe");

  std::vector<uint8_t> file(0x10000, 0x90);
  file.insert(file.end(), image.begin(), image.end());
  const uint16_t checksum =
      firmware::ComputeImageChecksum(image.data(), static_cast<uint32_t>(image.size()));
  file.push_back(static_cast<uint8_t>(checksum >> 8));
  file.push_back(static_cast<uint8_t>(checksum & 0xFF));
  for (char c : {'Z', 'D', '8', '8'}) file.push_back(static_cast<uint8_t>(c));
  file.push_back(static_cast<uint8_t>(revision_suffix[0]));
  file.push_back(static_cast<uint8_t>(revision_suffix[1]));

  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path.string();
}

void SetProgramCommandLine(const std::string& program_path, const std::string& arguments) {
  std::string line = "\"" + program_path + "\"";
  if (!arguments.empty()) line += " " + arguments;
  platform::SetProcessCommandLine(line);
}

}  // namespace test_support
