/*
 * Keeps one replaceable callback and hands it each reported sleep length.
 */
#include "platform/sleep_observer.h"

#include "platform/kernel.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<SleepObserver> g_sleep_observer{nullptr};
}  // namespace

void InstallSleepObserver(SleepObserver observer) { g_sleep_observer.store(observer); }

void TellSleepObserver(uint32_t ms) {
  // A single load serves test and call, so a concurrent reset to null cannot intervene.
  if (SleepObserver observer = g_sleep_observer.load()) observer(ms);
}

}  // namespace platform
