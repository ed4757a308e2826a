// The platform id over the installed system services.
#include "app/privileges.h"

#include "platform/system.h"

namespace app {

// Asked afresh on every call: the transport selection and its close each ask for
// themselves. Any thread.
int GetPlatformId() { return platform::System().PlatformId(); }

}  // namespace app
