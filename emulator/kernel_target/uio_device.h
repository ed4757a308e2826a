// The kernel's side of a userspace backstore: the /dev/uioN whose sysfs name names the
// backstore, its shared area mapped, the wait for the kernel's signal and the signal back.
// Owner-closed: the destructor unmaps and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kernel_target {

class UioDevice {
 public:
  // The device of backstore `name` (the sysfs name is "tcm-user/HBA/NAME/CONFIG"); null
  // and `error` when there is none or it cannot be opened and mapped.
  static std::unique_ptr<UioDevice> Open(const std::string& name, std::string* error);
  ~UioDevice();
  UioDevice(const UioDevice&) = delete;
  UioDevice& operator=(const UioDevice&) = delete;

  uint8_t* Area() const { return area_; }
  size_t AreaSize() const { return size_; }
  const std::string& Path() const { return path_; }

  // Waits at most `timeout_ms` for the kernel to signal new entries; true when it did.
  bool Wait(int timeout_ms);
  // Tells the kernel that answers wait at the tail.
  void Kick();

 private:
  UioDevice(int fd, uint8_t* area, size_t size, std::string path)
      : fd_(fd), area_(area), size_(size), path_(std::move(path)) {}
  int fd_;
  uint8_t* area_;
  size_t size_;
  std::string path_;
};

// True when a uio device of name `uio_name` serves the backstore `backstore`.
bool UioNameIsBackstore(const std::string& uio_name, const std::string& backstore);

}  // namespace kernel_target
