// Linux drive-letter devices. Placeholder until the SG_IO back end lands: no letter opens.
#include "platform/devices.h"

namespace platform {
namespace {

class NoDriveLetterDevices final : public DriveLetterDevices {
 public:
  DeviceHandle Open(const char*) override { return kInvalidDevice; }
  bool Control(DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return false;
  }
  void Close(DeviceHandle) override {}
};

}  // namespace

DriveLetterDevices& NativeDriveLetterDevices() {
  static NoDriveLetterDevices devices;
  return devices;
}

}  // namespace platform
