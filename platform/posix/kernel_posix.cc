// POSIX back end of the kernel services.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "platform/system_sleep.h"

namespace platform {

// ---- Threads -------------------------------------------------------------------------

struct ThreadObject {
  ThreadBody body;
  void* param;
  pthread_t thread;
  pid_t tid = 0;
  // The thread and the handle's owner share the object; the last one out frees it.
  std::mutex lock;
  pthread_cond_t ended_cond = PTHREAD_COND_INITIALIZER;
  bool ended = false;
  bool tid_known = false;
  int refs = 2;
};

namespace {

void Release(ThreadObject* t) {
  bool last;
  {
    std::lock_guard<std::mutex> guard(t->lock);
    last = --t->refs == 0;
  }
  if (last) {
    pthread_cond_destroy(&t->ended_cond);
    delete t;
  }
}

void* ThreadTrampoline(void* arg) {
  auto* t = static_cast<ThreadObject*>(arg);
  {
    std::lock_guard<std::mutex> guard(t->lock);
    t->tid = static_cast<pid_t>(syscall(SYS_gettid));
    t->tid_known = true;
    pthread_cond_broadcast(&t->ended_cond);
  }
  t->body(t->param);
  {
    std::lock_guard<std::mutex> guard(t->lock);
    t->ended = true;
    pthread_cond_broadcast(&t->ended_cond);
  }
  Release(t);
  return nullptr;
}

timespec DeadlineAfter(uint32_t timeout_ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// A condition variable that measures its time-outs on the monotonic clock, so that a
// change of the wall clock neither shortens nor lengthens a wait.
void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

}  // namespace

ThreadHandle StartThread(ThreadBody body, void* param, uint32_t* thread_id) {
  auto* t = new ThreadObject;
  t->body = body;
  t->param = param;
  pthread_cond_destroy(&t->ended_cond);
  InitMonotonicCond(&t->ended_cond);
  if (pthread_create(&t->thread, nullptr, ThreadTrampoline, t) != 0) {
    pthread_cond_destroy(&t->ended_cond);
    delete t;
    return nullptr;
  }
  pthread_detach(t->thread);
  if (thread_id) {
    std::unique_lock<std::mutex> guard(t->lock);
    // The id is known within microseconds of the start; the wait is bounded all the same.
    const timespec deadline = DeadlineAfter(1000);
    while (!t->tid_known) {
      guard.unlock();
      sched_yield();
      guard.lock();
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec ||
          (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
        break;
      }
    }
    *thread_id = static_cast<uint32_t>(t->tid);
  }
  return t;
}

void SetThreadPriorityLevel(ThreadHandle thread, ThreadPriority priority) {
  if (!thread) return;
  // Linux lets an unprivileged thread lower its niceness only down to the soft limit;
  // a refusal leaves the thread at the priority it has, which is fine.
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::Normal: nice_value = 0; break;
    case ThreadPriority::AboveNormal: nice_value = -1; break;
    case ThreadPriority::Highest: nice_value = -2; break;
  }
  pid_t tid = 0;
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    if (!thread->tid_known || thread->ended) return;
    tid = thread->tid;
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
}

WaitResult WaitForThread(ThreadHandle thread, uint32_t timeout_ms) {
  if (!thread) return WaitResult::Failed;
  std::unique_lock<std::mutex> guard(thread->lock);
  const timespec deadline = DeadlineAfter(timeout_ms);
  while (!thread->ended) {
    pthread_mutex_t* m = thread->lock.native_handle();
    int rc = timeout_ms == kInfinite ? pthread_cond_wait(&thread->ended_cond, m)
                                     : pthread_cond_timedwait(&thread->ended_cond, m, &deadline);
    if (rc == ETIMEDOUT) return thread->ended ? WaitResult::Signalled : WaitResult::TimedOut;
  }
  return WaitResult::Signalled;
}

void CloseThreadHandle(ThreadHandle thread) {
  if (thread) Release(thread);
}

// ---- Events --------------------------------------------------------------------------

struct EventObject {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  // Written under the mutex; atomic so that a waiter may look at it before taking the mutex.
  std::atomic<bool> signalled{false};
};

// A request's hand-over to the simulator's worker and its completion back to the caller are
// both an event, and most of those waits end within microseconds. A thread that sleeps in
// the kernel may take tens of microseconds to be woken on an idle machine, more than the
// command itself costs, so a wait first looks at the event for this long without sleeping.
constexpr int64_t kEventSpinNs = 50 * 1000;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// True when the event was signalled within the spin time (and is now reset by this wait).
bool SpinForEvent(EventHandle e, uint32_t timeout_ms) {
  const int64_t budget =
      std::min<int64_t>(kEventSpinNs, static_cast<int64_t>(timeout_ms) * 1000000);
  const int64_t start = NowNs();
  do {
    if (e->signalled.load(std::memory_order_acquire)) {
      pthread_mutex_lock(&e->mutex);
      const bool taken = e->signalled.exchange(false);
      pthread_mutex_unlock(&e->mutex);
      if (taken) return true;
    }
    sched_yield();
  } while (NowNs() - start < budget);
  return false;
}

EventHandle NewAutoResetEvent() {
  auto* e = new (std::nothrow) EventObject;
  if (!e) return nullptr;
  InitMonotonicCond(&e->cond);
  return e;
}

void SignalEvent(EventHandle e) {
  if (!e) return;
  pthread_mutex_lock(&e->mutex);
  e->signalled = true;
  pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

void ClearEvent(EventHandle e) {
  if (!e) return;
  pthread_mutex_lock(&e->mutex);
  e->signalled = false;
  pthread_mutex_unlock(&e->mutex);
}

WaitResult WaitForEvent(EventHandle e, uint32_t timeout_ms) {
  if (!e) return WaitResult::Failed;
  // The deadline counts from here: the spin is part of the wait, never added to it.
  const timespec deadline = DeadlineAfter(timeout_ms == kInfinite ? 0 : timeout_ms);
  if (timeout_ms != 0 && SpinForEvent(e, timeout_ms)) return WaitResult::Signalled;
  pthread_mutex_lock(&e->mutex);
  // Spurious wake-ups loop back; a time-out ends the wait only when the deadline passed.
  while (!e->signalled) {
    int rc = timeout_ms == kInfinite ? pthread_cond_wait(&e->cond, &e->mutex)
                                     : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    if (rc == ETIMEDOUT && !e->signalled) {
      pthread_mutex_unlock(&e->mutex);
      return WaitResult::TimedOut;
    }
  }
  e->signalled = false;
  pthread_mutex_unlock(&e->mutex);
  return WaitResult::Signalled;
}

void CloseEvent(EventHandle e) {
  if (!e) return;
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  delete e;
}

// ---- Critical section ----------------------------------------------------------------

struct CriticalSection::Impl {
  pthread_mutex_t mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {
  // Recursive, as a Windows critical section is for its owner thread.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl_->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() {
  pthread_mutex_destroy(&impl_->mutex);
  delete impl_;
}

void CriticalSection::Enter() { pthread_mutex_lock(&impl_->mutex); }
void CriticalSection::Leave() { pthread_mutex_unlock(&impl_->mutex); }

// ---- Time ----------------------------------------------------------------------------

void SystemSleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000L);
}

// ---- Command line --------------------------------------------------------------------

namespace {
std::string& CommandLineStore() {
  static std::string line;
  return line;
}
bool g_command_line_set = false;
}  // namespace

std::string RunningExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

void SetProcessArguments(int argc, const char* const* args) {
  SetProcessCommandLine(JoinCommandLine(RunningExecutablePath(), argc, args));
}

void SetProcessCommandLine(const std::string& line) {
  CommandLineStore() = line;
  g_command_line_set = true;
}

const char* ProcessCommandLine() {
  if (!g_command_line_set) SetProcessArguments(0, nullptr);
  return CommandLineStore().c_str();
}

// ---- Files ---------------------------------------------------------------------------

struct FileObject {
  int fd;
};

FileHandle OpenFileForReading(const char* path, std::string* system_words) {
  auto fail = [system_words](int error_number) -> FileHandle {
    if (system_words) *system_words = std::strerror(error_number);
    return nullptr;
  };
  if (!path || !*path) return fail(ENOENT);
  // Not waiting: a FIFO would hold the open until someone writes to it.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error_number = errno;
    close(fd);
    return fail(error_number);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (system_words) *system_words = "not a regular file";
    return nullptr;
  }
  return new FileObject{fd};
}

int64_t FileSize(FileHandle file) {
  if (!file) return -1;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ReadFileAt(FileHandle file, int64_t offset, void* buffer, uint32_t length, uint32_t* got,
                std::string* system_words) {
  if (!file || offset < 0) {
    if (system_words) *system_words = std::strerror(EINVAL);
    return false;
  }
  uint32_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < length) {
    ssize_t n = pread(file->fd, out + total, length - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (system_words) *system_words = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (got) *got = total;
  return true;
}

void CloseFile(FileHandle file) {
  if (!file) return;
  close(file->fd);
  delete file;
}

// ---- Process -------------------------------------------------------------------------

void ExitProcessNow(int code) { _exit(code); }

}  // namespace platform
