// Drive-letter devices that hand every call on to other devices. A test that watches or
// changes one call derives from it and overrides that call alone (calling the base for
// the rest of its work); everything else reaches the devices behind it untouched.
#pragma once

#include <cstdint>

#include "platform/devices.h"

namespace test_support {

class ForwardingDriveLetters : public platform::DriveLetterDevices {
 public:
  // `target` must outlive this object.
  explicit ForwardingDriveLetters(platform::DriveLetterDevices* target) : target_(target) {}

  platform::DeviceHandle Open(const char* name) override { return target_->Open(name); }
  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override {
    return target_->Control(device, code, in, in_length, out, out_length, returned);
  }
  void Close(platform::DeviceHandle device) override { target_->Close(device); }

  platform::DriveLetterDevices* target() const { return target_; }

 private:
  platform::DriveLetterDevices* target_;
};

}  // namespace test_support
