// The kernel services' contract, run against the back end of this build.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel.h"

namespace {

using platform::WaitResult;

TEST(EventTest, AutoResetEventIsConsumedByOneWait) {
  platform::EventHandle e = platform::NewAutoResetEvent();
  ASSERT_NE(e, nullptr);
  // A time-out of 0 only polls, which shows that a new event starts unsignalled.
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::SignalEvent(e);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::Signalled);
  // The wait before it used the signal up, so a second one finds nothing.
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::SignalEvent(e);
  // Drops a signal nobody has waited for yet; without this the next wait would succeed.
  platform::ClearEvent(e);
  EXPECT_EQ(platform::WaitForEvent(e, 0), WaitResult::TimedOut);
  platform::CloseEvent(e);
}

TEST(EventTest, TimeOutNeverEndsEarly) {
  platform::EventHandle e = platform::NewAutoResetEvent();
  // Read before the wait, so the difference spans all of it. Only the lower bound is checked, as a
  // busy machine may wake the thread late.
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(platform::WaitForEvent(e, 50), WaitResult::TimedOut);
  EXPECT_GE(platform::MonotonicMs() - start, 50u);
  platform::CloseEvent(e);
}

// Lives on the test's stack, so the thread using it must have ended before the test returns.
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
        // Keeps the thread alive until the test signals `go`; otherwise it could end before the 20
        // ms wait that expects it to be still running.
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
  // `done` is signalled from inside the thread, so it does not prove the thread has ended. This
  // wait does, and the handles are closed only after it.
  EXPECT_EQ(platform::WaitForThread(t, 5000), WaitResult::Signalled);
  EXPECT_EQ(h.value, 42);
  platform::CloseThreadHandle(t);
  platform::CloseEvent(h.go);
  platform::CloseEvent(h.done);
}

TEST(CriticalSectionTest, OwnerMayEnterAgain) {
  platform::CriticalSection section;
  section.Enter();
  // A lock that is not recursive would hang here. Two Enters take two Leaves before the section is
  // free.
  section.Enter();
  section.Leave();
  section.Leave();
  platform::ScopedCriticalSection guard(section);
}

// While one thread holds the section, another thread's Enter waits; it gets in once the
// holder has left. Nothing is freed while the second thread might still be inside.
TEST(CriticalSectionTest, KeepsASecondThreadOutUntilTheHolderLeaves) {
  struct Shared {
    platform::CriticalSection section;
    platform::EventHandle trying = platform::NewAutoResetEvent();
    platform::EventHandle inside = platform::NewAutoResetEvent();
    std::atomic<bool> entered{false};
  };
  // On the heap, not the stack: if the thread fails to end in time, the test can return and leave
  // this memory to it.
  auto* s = new Shared;
  ASSERT_NE(s->trying, nullptr);
  ASSERT_NE(s->inside, nullptr);
  // Taken before the thread starts, so the thread cannot get in first.
  s->section.Enter();
  platform::ThreadHandle t = platform::StartThread(
      [](void* p) {
        auto* shared = static_cast<Shared*>(p);
        // Signalled just before Enter, so the 200 ms below count from the attempt and not from the
        // slower start of the thread.
        platform::SignalEvent(shared->trying);
        shared->section.Enter();
        // Set before `inside` is signalled, so whoever sees that event also sees true here.
        shared->entered = true;
        platform::SignalEvent(shared->inside);
        shared->section.Leave();
      },
      s, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform::WaitForEvent(s->trying, 5000), WaitResult::Signalled);
  // Long enough for an Enter that does not wait to have got through.
  EXPECT_EQ(platform::WaitForEvent(s->inside, 200), WaitResult::TimedOut);
  EXPECT_FALSE(s->entered);
  s->section.Leave();
  EXPECT_EQ(platform::WaitForEvent(s->inside, 5000), WaitResult::Signalled);
  EXPECT_TRUE(s->entered);
  // Kept in a variable because it also decides whether the events and the section may be freed.
  const bool ended = platform::WaitForThread(t, 5000) == WaitResult::Signalled;
  EXPECT_TRUE(ended);
  platform::CloseThreadHandle(t);
  if (!ended) return;  // the thread may still use the section: leave it to the process
  platform::CloseEvent(s->trying);
  platform::CloseEvent(s->inside);
  delete s;
}

// ---- Sleeps ------------------------------------------------------------------------

std::atomic<int> g_observed_sleeps{0};
std::atomic<uint32_t> g_observed_ms[4];

// The observer sees each sleep's length, in order, and nothing once it is removed.
TEST(SleepTest, ObserverSeesEverySleepUntilItIsRemoved) {
  platform::InstallSleepObserver([](uint32_t ms) {
    // The increment claims a slot: the sleeps of 30 and 0 ms get slots 0 and 1. Sleeps past the
    // fourth are counted but not stored.
    const int n = g_observed_sleeps++;
    if (n < 4) g_observed_ms[n] = ms;
  });
  platform::SleepMs(30);
  platform::SleepMs(0);
  platform::InstallSleepObserver(nullptr);
  platform::SleepMs(1);
  // The sleep of 0 counts too; the one made after the observer was removed would make this 3.
  ASSERT_EQ(g_observed_sleeps, 2);
  EXPECT_EQ(g_observed_ms[0], 30u);
  EXPECT_EQ(g_observed_ms[1], 0u);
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
    // The first case has no arguments, so data() may be null there and the count of 0 has to keep
    // it from being read.
    EXPECT_EQ(platform::JoinCommandLine(c.program, static_cast<int>(c.args.size()), c.args.data()),
              c.line);
  }
}

// The command line belongs to the whole process, so each of these tests sets its own before
// reading it.
TEST(CommandLineTest, ReplacementIsWhatTheSystemReads) {
  platform::SetProcessCommandLine("\"C:\\odflash.exe\" /au");
  EXPECT_STREQ(platform::ProcessCommandLine(), "\"C:\\odflash.exe\" /au");
}

TEST(CommandLineTest, ProgramIsTheRunningExecutable) {
  const char* args[] = {"/au"};
  platform::SetProcessArguments(1, args);
  const std::string exe = platform::RunningExecutablePath();
  // Checked first, since with an empty path the comparison below could pass on a line that names
  // no program.
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(std::string(platform::ProcessCommandLine()), "\"" + exe + "\" /au");
}

}  // namespace
