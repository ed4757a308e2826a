#pragma once

namespace app {

// 1 when the user has the rights a flash needs, 0 otherwise or when the test fails.
int IsUserAdmin();
// Enables or disables the shutdown privilege; 1 when the adjustment reported success.
int SetShutdownPrivilege(bool enable);
// Asks for a plain restart; on the NT family with the shutdown privilege enabled around
// the request.
void RestartComputer();

}  // namespace app
