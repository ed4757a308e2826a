// Two copies of the Linux program on one emulated machine: the second must leave alone the
// drive that the first is flashing. Each program is a process of its own, as a user would
// start them from two terminals; their named lock lives in a directory of this test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/posix/child_run.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

// One unattended run of the program on `machine`, in the test's own environment.
test_support::ChildOptions Unattended(const std::string& machine) {
  test_support::ChildOptions options;
  options.args = {"--ui=terminal", "--emulate=" + machine, "/au"};
  return options;
}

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

  const std::string program = test_support::WriteShippedUpdater(ODFLASH_PROGRAM, dir);
  test_support::Child first(program, Unattended(machine));
  ASSERT_TRUE(WaitUntilLocked(dir / ("odflash-emulated-" + name + "-E.lock"), 30))
      << first.Wait(0).err;
  test_support::Child second(program, Unattended(machine));
  // The second finds no drive it may use and writes nothing (3); the first flashes (0).
  const test_support::ChildResult second_run = second.Wait(60);
  const test_support::ChildResult first_run = first.Wait(120);
  EXPECT_EQ(second_run.status, 3) << second_run.err;
  EXPECT_EQ(first_run.status, 0) << first_run.err;

  EXPECT_NE(first_run.out.find("revision 1.02 -> 1.05, running updated firmware, flash holds the "
                               "carried image byte for byte"),
            std::string::npos)
      << first_run.out;
  EXPECT_NE(second_run.err.find("emulated drive E: is in use by another program"),
            std::string::npos)
      << second_run.err;
  // Not a command of the download mode reached the second program's drive.
  EXPECT_NE(second_run.out.find("revision 1.02 -> 1.02, running its original firmware\n"),
            std::string::npos)
      << second_run.out;
  fs::remove_all(dir);
}

}  // namespace
