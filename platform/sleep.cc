// SleepMs for both back ends: the observer a test installed hears of each sleep, on the
// sleeping thread, before the system's own sleep begins.
#include "platform/kernel.h"

#include <atomic>

#include "platform/system_sleep.h"

namespace platform {
namespace {
std::atomic<SleepObserver> g_sleep_observer{nullptr};
}  // namespace

void InstallSleepObserver(SleepObserver observer) { g_sleep_observer.store(observer); }

void SleepMs(uint32_t ms) {
  if (SleepObserver observer = g_sleep_observer.load()) observer(ms);
  SystemSleepMs(ms);
}

}  // namespace platform
