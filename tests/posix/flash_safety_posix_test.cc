// The Linux flash safety against stand-ins of what it reads and asks: power supplies in a
// directory laid out as sysfs lays them out, device nodes as plain files, and an inhibitor
// that is one end of a pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/flash_safety.h"
#include "platform/posix/flash_safety_posix.h"

namespace {

namespace fs = std::filesystem;

fs::path FreshDirectory(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("odflash-safety-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// ---- Power supplies -------------------------------------------------------------------

using Supply = std::map<std::string, std::string>;  // attribute file -> contents

struct PowerCase {
  const char* name;
  std::map<std::string, Supply> supplies;
  bool on_battery;
  int percent;
};

const PowerCase kPowerCases[] = {
    {"NothingListed", {}, false, -1},
    {"DesktopWithMainsOnly", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, false, -1},
    {"LaptopPluggedIn",
     {{"AC", {{"type", "Mains"}, {"online", "1"}}},
      {"BAT0", {{"type", "Battery"}, {"capacity", "20"}, {"status", "Charging"}}}},
     false,
     -1},
    {"LaptopOnBattery",
     {{"AC", {{"type", "Mains"}, {"online", "0\n"}}},
      {"BAT0", {{"type", "Battery\n"}, {"capacity", "20\n"}, {"status", "Discharging"}}}},
     true,
     20},
    {"TwoBatteriesGiveTheirMean",
     {{"ADP1", {{"type", "Mains"}, {"online", "0"}}},
      {"BAT0", {{"type", "Battery"}, {"capacity", "20"}}},
      {"BAT1", {{"type", "Battery"}, {"capacity", "60"}}}},
     true,
     40},
    {"ChargeUnreadable",
     {{"AC", {{"type", "Mains"}, {"online", "0"}}},
      {"BAT0", {{"type", "Battery"}, {"capacity", "lots"}}}},
     true,
     -1},
    {"PoweredOverUsb",
     {{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
      {"AC", {{"type", "Mains"}, {"online", "0"}}},
      {"BAT0", {{"type", "Battery"}, {"capacity", "10"}}}},
     false,
     -1},
    // A wireless mouse's battery is not the machine's.
    {"DeviceBatteryOnly",
     {{"AC", {{"type", "Mains"}, {"online", "0"}}},
      {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
     false,
     -1},
    {"BatteryBayEmpty",
     {{"AC", {{"type", "Mains"}, {"online", "0"}}},
      {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}}},
     false,
     -1},
    // With no mains supply listed, only a draining battery tells that the machine runs on it.
    {"NoMainsListedDischarging",
     {{"BAT0", {{"type", "Battery"}, {"capacity", "15"}, {"status", "Discharging"}}}},
     true,
     15},
    {"NoMainsListedFull",
     {{"BAT0", {{"type", "Battery"}, {"capacity", "15"}, {"status", "Full"}}}},
     false,
     -1},
};

class PowerSupplyTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerSupplyTest, ReadsTheMachinesOwnSupplies) {
  const PowerCase& c = GetParam();
  const fs::path root = FreshDirectory(c.name);
  for (const auto& [name, attributes] : c.supplies) {
    fs::create_directories(root / name);
    for (const auto& [file, contents] : attributes) std::ofstream(root / name / file) << contents;
  }
  const platform::PowerState state = platform::ReadPowerSupplies(root.string());
  EXPECT_EQ(state.on_battery, c.on_battery);
  EXPECT_EQ(state.battery_percent, c.percent);
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, PowerSupplyTest, ::testing::ValuesIn(kPowerCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(PowerSupplyRootTest, MissingDirectoryCountsAsMains) {
  const platform::PowerState state = platform::ReadPowerSupplies("/nonexistent/power_supply");
  EXPECT_FALSE(state.on_battery);
}

// ---- Device locks ---------------------------------------------------------------------

platform::PosixFlashSafetyConfig Recording(std::vector<std::string>* notices) {
  platform::PosixFlashSafetyConfig config;
  config.power_supply_root = "/nonexistent";
  config.notice = [notices](const std::string& line) { notices->push_back(line); };
  return config;
}

// Two back ends stand for two programs: flock() locks of separate opens contend even
// within one process.
TEST(DeviceLockTest, ASecondProgramFindsTheDriveInUseAndIsToldOnce) {
  const fs::path dir = FreshDirectory("locks");
  const std::string node = (dir / "sr0").string();
  std::ofstream(node) << "";
  std::vector<std::string> first_notices, second_notices;
  auto first = platform::NewPosixFlashSafety(Recording(&first_notices));
  auto second = platform::NewPosixFlashSafety(Recording(&second_notices));

  EXPECT_TRUE(first->LockDevice(node.c_str()));
  EXPECT_TRUE(first->LockDevice(node.c_str()));  // the scan and the worker both open it
  EXPECT_FALSE(second->LockDevice(node.c_str()));
  EXPECT_FALSE(second->LockDevice(node.c_str()));  // the simulator retries its opens
  EXPECT_TRUE(first_notices.empty());
  ASSERT_EQ(second_notices.size(), 1u);
  EXPECT_NE(second_notices[0].find(node), std::string::npos) << second_notices[0];
  EXPECT_NE(second_notices[0].find("in use by another program"), std::string::npos);

  // The refused device is named once, for the hints and the report.
  EXPECT_TRUE(first->DevicesInUse().empty());
  EXPECT_EQ(second->DevicesInUse(), std::vector<std::string>{node});

  // A node that cannot be opened for its lock is left to the device's own open.
  EXPECT_TRUE(second->LockDevice((dir / "sr9").c_str()));
  EXPECT_EQ(second->DevicesInUse(), std::vector<std::string>{node});
  fs::remove_all(dir);
}

// Named locks (the emulated machines' letters) live in $XDG_RUNTIME_DIR, or in /tmp where
// anyone may plant a link at the name. The owner takes its file with it; a planted link
// is never followed.
TEST(NamedLockTest, TheOwnerRemovesItsFileAndAPlantedLinkIsNotFollowed) {
  const fs::path dir = FreshDirectory("names");
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const fs::path file = dir / "odflash-machine-a.lock";

  ASSERT_TRUE(platform::TakeNamedLock("machine-a"));
  EXPECT_TRUE(platform::TakeNamedLock("machine-a"));  // held already
  ASSERT_TRUE(fs::exists(file));
  // Another program's open of the same file finds it locked.
  const int other = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  const fs::path victim = dir / "victim";
  fs::create_symlink(victim, dir / "odflash-machine-b.lock");
  EXPECT_FALSE(platform::TakeNamedLock("machine-b"));
  EXPECT_FALSE(fs::exists(victim));

  platform::ReleaseNamedLocks();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_symlink(dir / "odflash-machine-b.lock"));  // not ours to remove
  // Released means released: the name can be taken afresh.
  ASSERT_TRUE(platform::TakeNamedLock("machine-a"));
  EXPECT_TRUE(fs::exists(file));
  platform::ReleaseNamedLocks();
  fs::remove_all(dir);
}

// ---- The inhibitor --------------------------------------------------------------------

bool PeerClosed(int read_end) {
  pollfd p{read_end, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TEST(InhibitorTest, TheDescriptorIsHeldForTheFlashAndClosedAfterIt) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  std::vector<std::string> notices;
  platform::PosixFlashSafetyConfig config = Recording(&notices);
  int taken = 0;
  config.take_inhibitor = [&] {
    ++taken;
    return pipe_fds[1];
  };
  auto safety = platform::NewPosixFlashSafety(config);
  safety->HoldMachineAwake();
  EXPECT_FALSE(PeerClosed(pipe_fds[0]));
  safety->ReleaseMachine();
  EXPECT_TRUE(PeerClosed(pipe_fds[0]));
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(notices.empty());
  close(pipe_fds[0]);
}

TEST(InhibitorTest, WithoutLogindTheFlashGoesOnAndTheUserIsToldOnce) {
  std::vector<std::string> notices;
  platform::PosixFlashSafetyConfig config = Recording(&notices);
  config.take_inhibitor = [] { return -1; };
  auto safety = platform::NewPosixFlashSafety(config);
  for (int flash = 0; flash < 2; ++flash) {
    safety->HoldMachineAwake();
    safety->ReleaseMachine();
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("not held awake"), std::string::npos) << notices[0];
}

}  // namespace
