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

// The time-out in seconds that a pass-through hands to the system when its caller waits at
// most `caller_bound_ms` for it (its own wait and a margin). Windows lets a caller go while
// a device keeps its command, so there the request gets `requested_seconds` unchanged. Linux
// keeps the thread that sent SG_IO in the kernel until the command ends, and a process with
// a thread there cannot end, so there the time-out is held to the caller's bound (whole
// seconds, rounded up): the kernel then ends a command the drive never answers.
uint32_t PassThroughTimeOutSeconds(uint32_t requested_seconds, uint32_t caller_bound_ms);

void InstallDriveLetterDevices(DriveLetterDevices* devices);
DriveLetterDevices& Devices();
DriveLetterDevices& NativeDriveLetterDevices();

}  // namespace platform
