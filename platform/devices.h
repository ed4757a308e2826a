// Drive-letter volume devices and their storage control requests: what the SPTI
// simulator needs to reach drives. Back ends: Win32 (CreateFileA/DeviceIoControl), Linux
// (drive letters mapped to /dev/sr*, SG_IO), and the emulated machine of emulator/.
#pragma once

#include <cstdint>

namespace platform {

struct DeviceObject;
using DeviceHandle = DeviceObject*;

// The invalid-handle value of this seam.
inline DeviceHandle const kInvalidDevice = nullptr;

class DriveLetterDevices {
 public:
  virtual ~DriveLetterDevices() = default;
  // `name` is a Windows volume name such as "\\.\E:". Opens for reading and writing,
  // sharing both. kInvalidDevice on failure.
  virtual DeviceHandle Open(const char* name) = 0;
  // One synchronous storage control request, as DeviceIoControl: true when the platform
  // accepted and carried it out; `*returned` then holds the bytes written to `out`.
  virtual bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t in_length, void* out,
                       uint32_t out_length, uint32_t* returned) = 0;
  virtual void Close(DeviceHandle device) = 0;
};

void InstallDriveLetterDevices(DriveLetterDevices* devices);
DriveLetterDevices& Devices();
DriveLetterDevices& NativeDriveLetterDevices();

}  // namespace platform
