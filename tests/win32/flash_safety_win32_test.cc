// The Windows flash safety under Wine (or Windows): the flash thread's execution state for
// the span of a hold, and the drive letters' named mutexes against a second program.
#include <gtest/gtest.h>

#include <string>

#include "platform/flash_safety.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

platform::FlashSafety& Safety() { return platform::NativeFlashSafety(); }

// Sets the state and answers the one before it: a probe that leaves `state` behind.
EXECUTION_STATE Probe(EXECUTION_STATE state) { return SetThreadExecutionState(state); }

TEST(Win32FlashSafetyTest, HoldKeepsTheSystemRequiredUntilTheRelease) {
  Safety().HoldMachineAwake();
  EXPECT_EQ(Probe(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  Safety().ReleaseMachine();
  EXPECT_EQ(Probe(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

// Another copy of the program holds the mutex of letter Q; this one must not open Q, and
// keeps the letters it locked itself.
TEST(Win32FlashSafetyTest, ALetterAnotherProgramHoldsIsRefused) {
  HANDLE other_plain = CreateMutexA(nullptr, FALSE, "odflash-drive-Q");
  HANDLE other_global = CreateMutexA(nullptr, FALSE, "Global\\odflash-drive-Q");
  ASSERT_TRUE(other_plain || other_global);
  EXPECT_FALSE(Safety().LockDevice("\\\\.\\Q:"));
  EXPECT_FALSE(Safety().LockDevice("\\\\.\\q:"));
  EXPECT_TRUE(Safety().LockDevice("\\\\.\\R:"));
  EXPECT_TRUE(Safety().LockDevice("\\\\.\\R:"));  // the scan and the worker both open it
  // Names that are no drive letter of ours are left to the device's own open.
  EXPECT_TRUE(Safety().LockDevice("\\\\.\\PhysicalDrive0"));
  if (other_plain) CloseHandle(other_plain);
  if (other_global) CloseHandle(other_global);
}

TEST(Win32FlashSafetyTest, NamedLocksTakeOnlyNamesOfOurs) {
  EXPECT_TRUE(platform::TakeNamedLock("test-lock-1"));
  EXPECT_TRUE(platform::TakeNamedLock("test-lock-1"));
  EXPECT_FALSE(platform::TakeNamedLock("with\\backslash"));
  EXPECT_FALSE(platform::TakeNamedLock(""));
}

}  // namespace
