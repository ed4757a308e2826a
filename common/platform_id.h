#pragma once

namespace common {

// The Windows platform id: 1 Windows 9x, 2 NT family. Asked afresh at every call.
int GetPlatformId();

}  // namespace common
