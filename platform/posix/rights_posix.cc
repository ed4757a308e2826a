// The rights test of the Linux program, read from the kernel's capability sets.
#include "platform/posix/rights_posix.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool EffectiveCapabilityHeld(int capability) {
  if (capability < 0 || capability >= 64) return false;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // the calling thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32)) & 1u;
}

bool MaySendVendorCommands() { return geteuid() == 0 || EffectiveCapabilityHeld(CAP_SYS_RAWIO); }

}  // namespace platform
