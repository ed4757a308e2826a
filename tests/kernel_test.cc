// The kernel services' contract, run against the back end of this build.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel.h"

namespace {

using platform::WaitResult;

TEST(EventTest, AutoResetEventIsConsumedByOneWait) {
  platform::EventHandle e = platform::NewAutoResetEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::SignalEvent(e);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::Signalled);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::SignalEvent(e);
  platform::ClearEvent(e);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::CloseEvent(e);
}

TEST(EventTest, TimeOutNeverEndsEarly) {
  platform::EventHandle e = platform::NewAutoResetEvent();
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(platform::WaitForEvent(e, 50), WaitResult::TimedOut);
  EXPECT_GE(platform::MonotonicMs() - start, 50u);
  platform::CloseEvent(e);
}

struct Handover {
  platform::EventHandle go;
  platform::EventHandle done;
  std::atomic<int> value{0};
};

TEST(ThreadTest, StartedThreadRunsSignalsAndEnds) {
  Handover h;
  h.go = platform::NewAutoResetEvent();
  h.done = platform::NewAutoResetEvent();
  uint32_t id = 0;
  platform::ThreadHandle t = platform::StartThread(
      [](void* p) {
        auto* handover = static_cast<Handover*>(p);
        platform::WaitForEvent(handover->go, platform::kInfinite);
        handover->value = 42;
        platform::SignalEvent(handover->done);
      },
      &h, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // A refused priority is not an error.
  platform::SetThreadPriorityLevel(t, platform::ThreadPriority::Highest);
  EXPECT_EQ(platform::WaitForThread(t, 20), WaitResult::TimedOut);
  platform::SignalEvent(h.go);
  EXPECT_EQ(platform::WaitForEvent(h.done, 5000), WaitResult::Signalled);
  EXPECT_EQ(platform::WaitForThread(t, 5000), WaitResult::Signalled);
  EXPECT_EQ(h.value, 42);
  platform::CloseThreadHandle(t);
  platform::CloseEvent(h.go);
  platform::CloseEvent(h.done);
}

TEST(CriticalSectionTest, OwnerMayEnterAgain) {
  platform::CriticalSection section;
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
  platform::ScopedCriticalSection guard(section);
}

TEST(CommandLineTest, JoinsLikeAWindowsCommandLine) {
  struct Case {
    const char* program;
    std::vector<const char*> args;
    const char* line;
  } cases[] = {
      {"/opt/odflash/odflash", {}, "\"/opt/odflash/odflash\""},
      {"/opt/od flash/odflash", {"/au"}, "\"/opt/od flash/odflash\" /au"},
      {"/x", {"a b", "", "/au"}, "\"/x\" \"a b\" \"\" /au"},
      {"/x", {"\xE3\x81\x82"}, "\"/x\" \xE3\x81\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::JoinCommandLine(c.program, static_cast<int>(c.args.size()), c.args.data()),
              c.line);
  }
}

TEST(CommandLineTest, ReplacementIsWhatTheSystemReads) {
  platform::SetProcessCommandLine("\"C:\\odflash.exe\" /au");
  EXPECT_STREQ(platform::ProcessCommandLine(), "\"C:\\odflash.exe\" /au");
}

TEST(CommandLineTest, ProgramIsTheRunningExecutable) {
  const char* args[] = {"/au"};
  platform::SetProcessArguments(1, args);
  const std::string exe = platform::RunningExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(std::string(platform::ProcessCommandLine()), "\"" + exe + "\" /au");
}

}  // namespace
