// The entry of every Windows test program: GoogleTest's usual main, followed by a bounded
// wait until no thread of the process is still being set up.
//
// Under Wine a process that ends while one of its threads is still being created dies of
// SIGSEGV inside Wine's own teardown of that thread, after every test has passed. Our own
// threads cannot be caught so (StartThread returns only once its thread runs), but
// GoogleTest on Windows starts a watcher thread the first time a thread reports a result,
// often in the last millisecond of a short test, and a test may start threads of its own.
// A thread has been set up once it runs the process's thread-attach callbacks, so the
// callback below counts the threads that have got that far, and main waits until every
// thread the process has counts among them.
#include <gtest/gtest.h>

#include <atomic>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

namespace {

// Threads that have run their attach callbacks and not yet their detach callbacks.
std::atomic<long> g_attached_threads{0};

// Any thread, as the loader calls it.
void NTAPI CountThreads(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) ++g_attached_threads;
  if (reason == DLL_THREAD_DETACH) --g_attached_threads;
}

// Threads of this process other than the calling one, or -1 when they cannot be listed.
long OtherThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  long count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Main thread. At most about 10 s: a thread that never gets going is left as it is.
void WaitUntilNoThreadIsStarting() {
  for (int i = 0; i < 10000; ++i) {
    const long others = OtherThreads();
    if (others < 0 || others <= g_attached_threads.load()) return;
    Sleep(1);
  }
}

}  // namespace

// The loader calls every callback listed between the C runtime's .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK odflash_count_threads = CountThreads;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  WaitUntilNoThreadIsStarting();
  return result;
}
