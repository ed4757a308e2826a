// What the Linux program needs to be allowed to flash: the kernel passes a vendor command to
// an optical drive only for a process with CAP_SYS_RAWIO.
#pragma once

namespace platform {

// Whether `capability` is in the calling thread's effective set; false when the kernel
// refuses to tell.
bool EffectiveCapabilityHeld(int capability);

// Effective root, or CAP_SYS_RAWIO in the effective set.
bool MaySendVendorCommands();

}  // namespace platform
