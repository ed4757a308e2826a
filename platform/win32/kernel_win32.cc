// Win32 back end of the kernel services.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/system_sleep.h"

#include "platform/win32/windows_api.h"

namespace platform {

// ---- Threads -------------------------------------------------------------------------

struct ThreadObject {
  HANDLE handle;
};

namespace {

// Shared by StartThread and the new thread; whichever of the two lets go last closes the
// event and frees the record, so that neither signals or waits on a closed handle.
struct ThreadStart {
  ThreadBody body;
  void* param;
  HANDLE running;  // set by the new thread just before it calls body; may be null
  LONG users;
};

void ReleaseThreadStart(ThreadStart* start) {
  if (InterlockedDecrement(&start->users) != 0) return;
  if (start->running) CloseHandle(start->running);
  delete start;
}

// The new thread.
DWORD WINAPI ThreadTrampoline(LPVOID arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  const ThreadBody body = start->body;
  void* const param = start->param;
  if (start->running) SetEvent(start->running);
  ReleaseThreadStart(start);
  body(param);
  return 0;
}

// How long StartThread waits for the new thread to run; far more than a start ever takes.
constexpr DWORD kThreadStartWaitMs = 10000;

WaitResult FromWait(DWORD rc) {
  if (rc == WAIT_OBJECT_0) return WaitResult::Signalled;
  if (rc == WAIT_TIMEOUT) return WaitResult::TimedOut;
  return WaitResult::Failed;
}

}  // namespace

// Returns once the new thread runs (or after kThreadStartWaitMs). Under Wine a process that
// ends while one of its threads is still being set up can die of SIGSEGV inside Wine's own
// thread teardown; our threads are never joined and a short run may end right after
// starting one (a scan that finds no drive, a test), so no thread is left half-created.
// On Windows the wait costs one switch to the new thread.
ThreadHandle StartThread(ThreadBody body, void* param, uint32_t* thread_id) {
  auto* start = new ThreadStart{body, param, CreateEventA(nullptr, TRUE, FALSE, nullptr), 2};
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &id);
  if (!h) {
    if (start->running) CloseHandle(start->running);
    delete start;
    return nullptr;
  }
  if (start->running) WaitForSingleObject(start->running, kThreadStartWaitMs);
  ReleaseThreadStart(start);
  if (thread_id) *thread_id = id;
  return new ThreadObject{h};
}

void SetThreadPriorityLevel(ThreadHandle thread, ThreadPriority priority) {
  if (!thread) return;
  int level = THREAD_PRIORITY_NORMAL;
  if (priority == ThreadPriority::AboveNormal) level = THREAD_PRIORITY_ABOVE_NORMAL;
  if (priority == ThreadPriority::Highest) level = THREAD_PRIORITY_HIGHEST;
  ::SetThreadPriority(thread->handle, level);
}

WaitResult WaitForThread(ThreadHandle thread, uint32_t timeout_ms) {
  if (!thread) return WaitResult::Failed;
  return FromWait(WaitForSingleObject(thread->handle, timeout_ms));
}

void CloseThreadHandle(ThreadHandle thread) {
  if (!thread) return;
  CloseHandle(thread->handle);
  delete thread;
}

// ---- Events --------------------------------------------------------------------------

// The event handle is the Windows handle itself, so that an ASPI library given it in a
// request block can set it.
EventHandle NewAutoResetEvent() {
  return reinterpret_cast<EventHandle>(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

void SignalEvent(EventHandle e) {
  if (e) ::SetEvent(reinterpret_cast<HANDLE>(e));
}

void ClearEvent(EventHandle e) {
  if (e) ::ResetEvent(reinterpret_cast<HANDLE>(e));
}

WaitResult WaitForEvent(EventHandle e, uint32_t timeout_ms) {
  if (!e) return WaitResult::Failed;
  return FromWait(WaitForSingleObject(reinterpret_cast<HANDLE>(e), timeout_ms));
}

void CloseEvent(EventHandle e) {
  if (e) CloseHandle(reinterpret_cast<HANDLE>(e));
}

// ---- Critical section ----------------------------------------------------------------

struct CriticalSection::Impl {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(new Impl) { InitializeCriticalSection(&impl_->section); }

CriticalSection::~CriticalSection() {
  DeleteCriticalSection(&impl_->section);
  delete impl_;
}

void CriticalSection::Enter() { EnterCriticalSection(&impl_->section); }
void CriticalSection::Leave() { LeaveCriticalSection(&impl_->section); }

// ---- Time ----------------------------------------------------------------------------

void SystemSleepMs(uint32_t ms) { ::Sleep(ms); }

uint64_t MonotonicMs() {
  // GetTickCount wraps after 49 days; widen it here rather than import GetTickCount64,
  // which Windows 9x does not have. Callers only take short differences.
  static DWORD last = 0;
  static uint64_t high = 0;
  DWORD now = GetTickCount();
  if (now < last) high += 0x100000000ull;
  last = now;
  return high + now;
}

// ---- Command line --------------------------------------------------------------------

namespace {
std::string* g_replacement = nullptr;
}  // namespace

const char* ProcessCommandLine() {
  return g_replacement ? g_replacement->c_str() : GetCommandLineA();
}

void SetProcessCommandLine(const std::string& line) {
  if (!g_replacement) g_replacement = new std::string;
  *g_replacement = line;
}

void SetProcessArguments(int argc, const char* const* args) {
  SetProcessCommandLine(JoinCommandLine(RunningExecutablePath(), argc, args));
}

std::string RunningExecutablePath() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return std::string(buffer, n);
}

// ---- Files ---------------------------------------------------------------------------

struct FileObject {
  HANDLE handle;
};

namespace {

// The system's words for `error`, without the line end and the full stop it ends with.
std::string SystemWords(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string words(text, n < sizeof text ? n : 0);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == '.' ||
                            words.back() == ' ')) {
    words.pop_back();
  }
  return words.empty() ? "system error " + std::to_string(error) : words;
}

}  // namespace

FileHandle OpenFileForReading(const char* path, std::string* system_words) {
  if (!path || !*path) {
    if (system_words) *system_words = SystemWords(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (system_words) *system_words = SystemWords(GetLastError());
    return nullptr;
  }
  return new FileObject{h};
}

int64_t FileSize(FileHandle file) {
  if (!file) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

bool ReadFileAt(FileHandle file, int64_t offset, void* buffer, uint32_t length, uint32_t* got,
                std::string* system_words) {
  if (!file || offset < 0) {
    if (system_words) *system_words = SystemWords(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD pos =
      SetFilePointer(file->handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    if (system_words) *system_words = SystemWords(GetLastError());
    return false;
  }
  DWORD read = 0;
  if (!::ReadFile(file->handle, buffer, length, &read, nullptr)) {
    if (system_words) *system_words = SystemWords(GetLastError());
    return false;
  }
  if (got) *got = read;
  return true;
}

void CloseFile(FileHandle file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}

// ---- Process -------------------------------------------------------------------------

void ExitProcessNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace platform
