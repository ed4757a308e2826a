/*
 * Finds the uio device that belongs to a named backstore by reading the names under
 * /sys/class/uio, then opens and maps it. Open does the work that can fail, so a constructed
 * object holds a valid descriptor and mapping until its destructor gives both back. Afterwards
 * Wait and Kick exchange signals with the kernel over the descriptor, while the data itself lies
 * in the shared area.
 */
#include "emulator/kernel_target/uio_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace kernel_target {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// The backstore is the third part, compared whole: in "tcm-user/1/disk/cfg" the slashes at 10 and
// 15 bound the four characters "disk". Later slashes belong to the rest, and a name without a
// slash after the backstore does not match.
bool UioNameIsBackstore(const std::string& uio_name, const std::string& backstore) {
  const std::string prefix = "tcm-user/";
  if (uio_name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t hba_end = uio_name.find('/', prefix.size());
  if (hba_end == std::string::npos) return false;
  const size_t name_end = uio_name.find('/', hba_end + 1);
  if (name_end == std::string::npos) return false;
  return uio_name.compare(hba_end + 1, name_end - hba_end - 1, backstore) == 0;
}

std::unique_ptr<UioDevice> UioDevice::Open(const std::string& name, std::string* error) {
  DIR* dir = opendir("/sys/class/uio");
  if (dir == nullptr) {
    *error = "no /sys/class/uio (is the uio module loaded?)";
    return nullptr;
  }
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    const std::string uio = entry->d_name;
    if (uio.compare(0, 3, "uio") != 0) continue;
    if (UioNameIsBackstore(FirstLine("/sys/class/uio/" + uio + "/name"), name)) {
      found = uio;
      break;
    }
  }
  closedir(dir);
  if (found.empty()) {
    *error = "no uio device names the backstore " + name;
    return nullptr;
  }
  const std::string size_text = FirstLine("/sys/class/uio/" + found + "/maps/map0/size");
  // Base 0 takes the 0x prefix sysfs writes. A missing or empty file gives 0, which is refused
  // below.
  const size_t size = static_cast<size_t>(std::strtoull(size_text.c_str(), nullptr, 0));
  const std::string path = "/dev/" + found;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  void* area =
      size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (area == MAP_FAILED) {
    *error =
        "cannot map " + std::to_string(size) + " bytes of " + path + ": " + std::strerror(errno);
    // Closed after the message is built, since close may change errno.
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<UioDevice>(new UioDevice(fd, static_cast<uint8_t*>(area), size, path));
}

UioDevice::~UioDevice() {
  munmap(area_, size_);
  close(fd_);
}

bool UioDevice::Wait(int timeout_ms) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  // The read takes the pending event; without it poll would report the same one again at once.
  uint32_t count = 0;
  return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void UioDevice::Kick() {
  const uint32_t any = 0;
  if (write(fd_, &any, sizeof any) != static_cast<ssize_t>(sizeof any)) {
    // The kernel also collects answers when it queues the next command.
  }
}

}  // namespace kernel_target
