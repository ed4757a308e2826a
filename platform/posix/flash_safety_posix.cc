// The Linux flash safety: a systemd-logind inhibitor for the length of a flash, advisory
// locks on the device nodes, and the power supplies as sysfs lists them.
//
// Locks are flock()s, which belong to an open file description: a second open of the same
// node in this process would contend with the first. So each node is opened once more for
// its lock alone, and that descriptor stays open (and the lock held) until the process
// ends; later opens of the node by this process find it in the table and pass.
#include "platform/posix/flash_safety_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/posix/logind_posix.h"

namespace platform {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::string();
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

enum class LockResult { Held, InUse, Unlockable };

// Locks `path` exclusively without waiting; the descriptor stays open for the run.
LockResult LockFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return LockResult::Unlockable;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Held;
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? LockResult::InUse : LockResult::Unlockable;
}

std::string LockDirectory(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
}

void Notify(const PosixFlashSafetyConfig& config, const std::string& line) {
  if (config.notice) {
    config.notice(line);
  } else {
    std::fprintf(stderr, "odflash: %s\n", line.c_str());
  }
}

class PosixFlashSafety final : public FlashSafety {
 public:
  explicit PosixFlashSafety(PosixFlashSafetyConfig config) : config_(std::move(config)) {}

  // Flash thread, both.
  void HoldMachineAwake() override {
    if (inhibitor_ >= 0) return;
    inhibitor_ = config_.take_inhibitor ? config_.take_inhibitor() : -1;
    if (inhibitor_ < 0 && !told_not_held_) {
      told_not_held_ = true;
      Notify(config_,
             "the machine is not held awake during the flash (logind gave no inhibitor); "
             "do not let it sleep or switch it off until the flash has ended");
    }
  }

  void ReleaseMachine() override {
    if (inhibitor_ < 0) return;
    close(inhibitor_);
    inhibitor_ = -1;
  }

  bool LockDevice(const char* device) override {
    if (!device || !*device) return true;
    std::lock_guard<std::mutex> guard(lock_);
    if (held_.count(device)) return true;
    // A node that cannot be opened or locked at all is left to the device's own open,
    // which then answers as it would without us.
    const LockResult result = LockFile(device, O_RDONLY);
    if (result == LockResult::Held) {
      held_.insert(device);
      return true;
    }
    if (result == LockResult::Unlockable) return true;
    if (told_in_use_.insert(device).second) {
      in_use_.push_back(device);
      Notify(config_,
             std::string(device) + " is in use by another program; that drive is left out");
    }
    return false;
  }

  std::vector<std::string> DevicesInUse() override {
    std::lock_guard<std::mutex> guard(lock_);
    return in_use_;
  }

  // The lock directory may be /tmp, where anyone can plant a link at the name: it is never
  // followed. The owner removes its file while it still holds the lock (ReleaseNames), so a
  // process that opened the file just before that holds a lock on a file no longer at the
  // name, and tries again on a fresh one.
  bool LockName(const char* name) {
    if (!ValidLockName(name)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (held_.count(name)) return true;
    const std::string path = LockDirectory(config_.lock_directory) + "/odflash-" + name + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd =
          open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
      if (fd < 0) return false;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
      }
      struct stat held, named;
      if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        held_.insert(name);
        named_locks_.push_back({name, path, fd});
        return true;
      }
      close(fd);
    }
    return false;
  }

  // Main thread, as the program ends: the lock files of the names go while still locked.
  void ReleaseNames() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const NamedLock& named : named_locks_) {
      unlink(named.path.c_str());
      close(named.fd);
      held_.erase(named.name);
    }
    named_locks_.clear();
  }

  PowerState ReadPowerState() override { return ReadPowerSupplies(config_.power_supply_root); }

 private:
  const PosixFlashSafetyConfig config_;
  int inhibitor_ = -1;          // flash thread only
  bool told_not_held_ = false;  // flash thread only
  std::mutex lock_;             // guards the three below
  std::set<std::string> held_;
  std::set<std::string> told_in_use_;
  std::vector<std::string> in_use_;  // told_in_use_ in the order the devices were refused
  struct NamedLock {
    std::string name, path;
    int fd;
  };
  std::vector<NamedLock> named_locks_;  // guarded by lock_ too
};

PosixFlashSafety& Native() {
  static PosixFlashSafety safety(SystemFlashSafetyConfig());
  return safety;
}

}  // namespace

PosixFlashSafetyConfig SystemFlashSafetyConfig() {
  PosixFlashSafetyConfig config;
  config.take_inhibitor = SystemLogindInhibitFlash;
  return config;
}

std::unique_ptr<FlashSafety> NewPosixFlashSafety(PosixFlashSafetyConfig config) {
  return std::make_unique<PosixFlashSafety>(std::move(config));
}

FlashSafety& NativeFlashSafety() { return Native(); }

bool TakeNamedLock(const char* name) { return Native().LockName(name); }

void ReleaseNamedLocks() { Native().ReleaseNames(); }

PowerState ReadPowerSupplies(const std::string& root) {
  std::vector<std::string> supplies;
  if (DIR* dir = opendir(root.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') supplies.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  bool external_online = false;
  bool external_listed = false;
  bool discharging = false;
  int batteries = 0;
  int charge_sum = 0;
  int charges = 0;
  for (const std::string& name : supplies) {
    const std::string base = root + "/" + name + "/";
    const std::string type = ReadLine(base + "type");
    if (type == "Mains" || type == "USB") {
      external_listed = true;
      if (ReadLine(base + "online") == "1") external_online = true;
    } else if (type == "Battery") {
      // A mouse's or a headset's battery says nothing about the machine's own power.
      if (ReadLine(base + "scope") == "Device") continue;
      if (ReadLine(base + "present") == "0") continue;
      ++batteries;
      if (ReadLine(base + "status") == "Discharging") discharging = true;
      const std::string capacity = ReadLine(base + "capacity");
      char* end = nullptr;
      const long value = std::strtol(capacity.c_str(), &end, 10);
      if (!capacity.empty() && end && *end == '\0' && value >= 0 && value <= 100) {
        charge_sum += static_cast<int>(value);
        ++charges;
      }
    }
  }
  PowerState state;
  // Without a listed mains supply only the battery itself can tell that it is draining.
  state.on_battery = batteries > 0 && !external_online && (external_listed || discharging);
  if (state.on_battery && charges > 0) state.battery_percent = charge_sum / charges;
  return state;
}

}  // namespace platform
