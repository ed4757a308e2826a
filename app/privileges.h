#pragma once

namespace app {

// The Windows platform id: 1 Windows 9x, 2 NT family. Asked afresh at every call.
int GetPlatformId();
// 1 when the user has the rights a flash needs, 0 otherwise or when the test fails.
int IsUserAdmin();
// Enables or disables the shutdown privilege; 1 when the adjustment reported success.
int SetShutdownPrivilege(bool enable);
// Asks for a plain restart; on the NT family with the shutdown privilege enabled around
// the request.
void RestartComputer();

}  // namespace app
