/*
 * Builds firmware container files in memory, sound and deliberately broken, and puts them on disk
 * for tests. An image goes into a set of parts, the parts are joined into one file, and the case
 * table pairs such files with the expected load result. Broken cases differ from a loadable file
 * in as little as possible, so that a wrong verdict points at one rule. Files written to the
 * scratch directory last only as long as the object that owns it.
 */
#include "tests/support/container_fixtures.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "firmware/container.h"
#include "firmware/synthetic_image.h"

namespace test_support {

std::vector<uint8_t> MakeImage(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t signature) {
  std::vector<uint8_t> image = firmware::SyntheticImage(v1, v2, v3);
  // Replaced before any checksum is computed, so a container with signature 0xB5 still carries a
  // matching checksum.
  image[0] = signature;
  return image;
}

std::vector<uint8_t> MakeContainer(const ContainerParts& parts) {
  std::vector<uint8_t> file(parts.prefix, 'M');
  file.insert(file.end(), parts.image.begin(), parts.image.end());
  const uint16_t checksum =
      parts.checksum >= 0 ? static_cast<uint16_t>(parts.checksum)
                          : firmware::ComputeImageChecksum(
                                parts.image.data(), static_cast<uint32_t>(parts.image.size()));
  file.push_back(static_cast<uint8_t>(checksum >> 8));
  file.push_back(static_cast<uint8_t>(checksum));
  file.insert(file.end(), parts.model_code.begin(), parts.model_code.end());
  file.insert(file.end(), parts.suffix.begin(), parts.suffix.end());
  return file;
}

namespace {

// `filler` bytes of the signature value, then `tail`.
std::vector<uint8_t> FilledEndingWith(size_t filler, const std::string& tail) {
  // With 0xB4 everywhere, a signature is found at whatever offset the image is taken to start,
  // which leaves the length as the reason to refuse.
  std::vector<uint8_t> file(filler + tail.size(), 0xB4);
  for (size_t i = 0; i < tail.size(); ++i) file[filler + i] = static_cast<uint8_t>(tail[i]);
  return file;
}

}  // namespace

std::vector<ContainerCase> ContainerCases() {
  const std::vector<uint8_t> good = MakeImage('1', '0', '5');
  std::vector<ContainerCase> cases;
  // Takes the parts by value: p keeps its settings from one case to the next until it is reset.
  auto add = [&](const std::string& what, ContainerParts parts, bool loads) {
    cases.push_back({what, MakeContainer(parts), loads});
  };
  ContainerParts p;
  p.image = good;
  p.suffix = "05";
  add("delivered layout", p, true);
  p.suffix = "";
  add("6-byte trailer", p, true);
  p.prefix = 0;
  add("exactly 0x1C0006 bytes", p, true);
  p.prefix = 1;
  p.suffix = "05";
  add("8-byte trailer, odd offset", p, true);

  cases.push_back({"empty file", {}, false});
  cases.push_back({"shorter than any container", std::vector<uint8_t>(0x1C0003, 0xB4), false});
  cases.push_back(
      {"0x1C0004 bytes ending in the model code", FilledEndingWith(0x1C0000, "ZD88"), false});
  cases.push_back(
      {"0x1C0005 bytes ending in the model code", FilledEndingWith(0x1C0001, "ZD88"), false});
  // 0x1C0001 + 6 = 0x1C0007 bytes, one fewer than an image with an 8-byte trailer needs.
  cases.push_back({"0x1C0007 bytes with the model code of the 8-byte trailer",
                   FilledEndingWith(0x1C0001, "ZD8805"), false});
  p = ContainerParts();
  p.image = good;
  p.model_code = "ZD89";
  p.suffix = "05";
  add("other model code", p, false);
  p.suffix = "";
  p.model_code = "XD88";
  add("other model code, 6-byte trailer", p, false);
  p = ContainerParts();
  p.image = MakeImage('1', '0', '5', 0xB5);
  p.suffix = "05";
  add("wrong signature", p, false);
  p = ContainerParts();
  p.prefix = 0;
  // 0x1BFFFF image bytes and a 6-byte trailer make 0x1C0005, one below the smallest container.
  p.image = std::vector<uint8_t>(good.begin(), good.end() - 1);
  add("image one byte short", p, false);
  return cases;
}

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937_64 random(
      seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("odflash-test-" + std::to_string(random() % 1000000000u));
    // False means the name is already taken, so another is drawn; other errors throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream closes on return, so the bytes are flushed before the caller uses the path.
  return file.string();
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
