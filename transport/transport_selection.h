// Chooses, starts and closes the back end of the request interface.
#pragma once

namespace transport {

// 1 ready (or a platform that is neither 1 nor 2), 0 not ready.
int InitTransport();
void CloseTransport();
// Does not return on failure.
void LoadAspiLibrary();
[[noreturn]] void FatalAspiError(const char* text);

}  // namespace transport
