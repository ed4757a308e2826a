// Two copies of the Linux program on one emulated machine: the second must leave alone the
// drive that the first is flashing. Each program is a process of its own, as a user would
// start them from two terminals; their named lock lives in a directory of this test's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/container.h"
#include "tests/support/program_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The updater as it ships: the program, then the image and its 8-byte trailer.
std::string PackUpdater(const fs::path& dir) {
  std::ifstream in(ODFLASH_PROGRAM, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto image = test_support::MakeFirmwareImage('1', '0', '5');
  file.insert(file.end(), image.begin(), image.end());
  const uint16_t checksum =
      firmware::ComputeImageChecksum(image.data(), static_cast<uint32_t>(image.size()));
  file.push_back(static_cast<char>(checksum >> 8));
  file.push_back(static_cast<char>(checksum & 0xFF));
  for (char c : std::string("ZD88??")) file.push_back(c);
  const fs::path path = dir / "odflash";
  std::ofstream out(path, std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  chmod(path.c_str(), 0755);
  return path.string();
}

// One unattended run of the program, its output in files of `dir`.
class Program {
 public:
  Program(const std::string& program, const fs::path& dir, const std::string& name,
          const std::string& machine)
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string emulate = "--emulate=" + machine;
    const char* argv[] = {program.c_str(), "--ui=terminal", emulate.c_str(), "/au", nullptr};
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                           const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status once the program has ended by itself within `seconds`; -1 for a
  // program that did not, which is killed.
  int ExitStatus(int seconds) {
    if (!spawned_) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool spawned_ = false;
};

// Whether some process holds the lock file (a bounded wait for it to appear and be held).
bool WaitUntilLocked(const fs::path& lock_file, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
      close(fd);
      if (!free) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(TwoProgramsTest, TheSecondLeavesTheDriveTheFirstIsFlashingAlone) {
  const std::string name = "pair" + std::to_string(getpid());
  const fs::path dir = fs::temp_directory_path() / ("odflash-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // The drive's own pace: the first program is still flashing when the second starts.
  const std::string machine = "name=" + name + " E=drive:rev=1.02,delay=demo";

  const std::string program = PackUpdater(dir);
  Program first(program, dir, "first", machine);
  ASSERT_TRUE(WaitUntilLocked(dir / ("odflash-emulated-" + name + "-E.lock"), 30)) << first.Err();
  Program second(program, dir, "second", machine);
  // The second finds no drive it may use and writes nothing (3); the first flashes (0).
  EXPECT_EQ(second.ExitStatus(60), 3) << second.Err();
  EXPECT_EQ(first.ExitStatus(120), 0) << first.Err();

  EXPECT_NE(first.Out().find("revision 1.02 -> 1.05, running updated firmware, flash holds the "
                             "carried image byte for byte"),
            std::string::npos)
      << first.Out();
  EXPECT_NE(second.Err().find("emulated drive E: is in use by another program"), std::string::npos)
      << second.Err();
  // Not a command of the download mode reached the second program's drive.
  EXPECT_NE(second.Out().find("revision 1.02 -> 1.02, running its original firmware\n"),
            std::string::npos)
      << second.Out();
  fs::remove_all(dir);
}

}  // namespace
