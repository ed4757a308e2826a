// Win32 drive-letter devices: the volume device of a drive letter, reached with CreateFileA
// and asked with DeviceIoControl. The storage control requests are synchronous: the
// device is opened without FILE_FLAG_OVERLAPPED, so DeviceIoControl returns only when the
// driver has finished, and the caller's buffers are used in place.
#include "platform/devices.h"
#include "platform/flash_safety.h"

#include "platform/win32/windows_api.h"

namespace platform {

uint32_t PassThroughTimeOutSeconds(uint32_t requested_seconds, uint32_t /*caller_bound_ms*/) {
  return requested_seconds;
}

// The seam's handle owns one Windows handle; the object exists only while that handle is
// open, so kInvalidDevice (null) stands for INVALID_HANDLE_VALUE.
struct DeviceObject {
  HANDLE handle;
};

namespace {

class Win32DriveLetterDevices final : public DriveLetterDevices {
 public:
  DeviceHandle Open(const char* name) override {
    if (!name) return kInvalidDevice;
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidDevice;
    // A drive that another copy of the program is writing does not open for us: the scan
    // then leaves it out, and no command of ours reaches it in the middle of that flash.
    // Only letters that exist are locked, so that a missing one is not reported in use.
    if (!Safety().LockDevice(name)) {
      CloseHandle(h);
      return kInvalidDevice;
    }
    return new DeviceObject{h};
  }

  bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t in_length, void* out,
               uint32_t out_length, uint32_t* returned) override {
    if (returned) *returned = 0;
    if (device == kInvalidDevice) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    DWORD got = 0;
    const BOOL ok =
        DeviceIoControl(device->handle, code, in, in_length, out, out_length, &got, nullptr);
    if (!ok) return false;
    // A driver never reports more than the buffer it was given; clamp all the same, so
    // that no caller reads past its own buffer on a faulty answer.
    if (returned) *returned = got <= out_length ? got : out_length;
    return true;
  }

  void Close(DeviceHandle device) override {
    if (device == kInvalidDevice) return;
    CloseHandle(device->handle);
    delete device;
  }
};

}  // namespace

DriveLetterDevices& NativeDriveLetterDevices() {
  static Win32DriveLetterDevices devices;
  return devices;
}

}  // namespace platform
