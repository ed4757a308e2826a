#include "common/platform_id.h"

#include "platform/system.h"

namespace common {

// Asked afresh on every call: the transport selection and its close, and the restart,
// each ask for themselves. Any thread.
int GetPlatformId() { return platform::System().PlatformId(); }

}  // namespace common
