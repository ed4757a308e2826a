// For the kernel back ends: the one place that knows which sleep observer a test installed.
#pragma once

#include <cstdint>

namespace platform {

// Calls the installed observer, if any, with the length of the sleep about to start.
void TellSleepObserver(uint32_t ms);

}  // namespace platform
