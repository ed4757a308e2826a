// For the kernel back ends: the system's own sleep, which SleepMs (platform/sleep.cc) calls
// once it has told the observer a test installed.
#pragma once

#include <cstdint>

namespace platform {

// Sleeps at least `ms` milliseconds; a signal that interrupts the sleep does not end it.
void SystemSleepMs(uint32_t ms);

}  // namespace platform
