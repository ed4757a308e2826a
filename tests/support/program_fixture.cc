/*
 * Builds program files that carry a firmware image and removes them again. WriteProgramFile takes
 * the whole layout from MakeContainer and registers the path with Written, whose destructor
 * deletes it. WritePackedUpdater instead puts the bytes of a real program ahead of a container
 * made without a prefix, and leaves deletion to its caller. WriteShippedUpdater is the same with a
 * fixed image and file name, and SetProgramCommandLine makes the process command line name such a
 * file.
 */
#include "tests/support/program_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "firmware/synthetic_image.h"
#include "platform/kernel.h"
#include "tests/support/container_fixtures.h"

namespace test_support {

namespace {

// The program files this process wrote. A case that ends before its tear-down (or never
// has one) still leaves none behind: what is left is removed when the process ends.
class WrittenFiles {
 public:
  ~WrittenFiles() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) RemoveProgramFile(path);
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

WrittenFiles& Written() {
  // Built once on first use, even with several threads calling, and destroyed during normal
  // process exit, which is when the files go.
  static WrittenFiles files;
  return files;
}

}  // namespace

std::vector<uint8_t> MakeFirmwareImage(char v1, char v2, char v3) {
  return firmware::SyntheticImage(static_cast<uint8_t>(v1), static_cast<uint8_t>(v2),
                                  static_cast<uint8_t>(v3));
}

std::string WriteProgramFile(const std::vector<uint8_t>& image, const char revision_suffix[2]) {
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The clock stamp tells apart files of different runs, and the serial number two files this
  // process makes within one clock tick.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("odflash-run-" + std::to_string(stamp) + "-" + std::to_string(serial++) + ".exe");
  ContainerParts parts;
  parts.image = image;
  // The explicit length takes exactly two characters, so `revision_suffix` needs no terminating
  // null.
  parts.suffix = std::string(revision_suffix, 2);
  const std::vector<uint8_t> file = MakeContainer(parts);
  // Registered before the file is opened, so that a partly written one is removed too; the removal
  // accepts a path with no file.
  Written().Add(path.string());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path.string();
}

std::string WritePackedUpdater(const std::string& program, const std::vector<uint8_t>& image,
                               const char revision_suffix[2], const std::string& path) {
  std::vector<uint8_t> file = ReadWholeFile(program);
  ContainerParts parts;
  parts.prefix = 0;  // the program itself stands in front
  parts.image = image;
  parts.suffix = std::string(revision_suffix, 2);
  const std::vector<uint8_t> container = MakeContainer(parts);
  file.insert(file.end(), container.begin(), container.end());
  {
    // The inner block closes the stream, and so flushes the file, before the permissions are set
    // and the path is returned.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  return path;
}

std::string WriteShippedUpdater(const std::string& program, const std::filesystem::path& dir) {
  return WritePackedUpdater(program, MakeFirmwareImage('1', '0', '5'), "??",
                            (dir / "odflash").string());
}

void RemoveProgramFile(const std::string& path) {
  // Both calls report through this code instead of throwing, so the removal is tried even when the
  // permission change fails.
  std::error_code ignored;
  // Windows removes no read-only file.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::add, ignored);
  std::filesystem::remove(path, ignored);
}

void SetProgramCommandLine(const std::string& program_path, const std::string& arguments) {
  // The quotes keep a path with spaces in one piece: the path a b.exe with /au gives "a b.exe"
  // /au.
  std::string line = "\"" + program_path + "\"";
  if (!arguments.empty()) line += " " + arguments;
  platform::SetProcessCommandLine(line);
}

}  // namespace test_support
