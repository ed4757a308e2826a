// Kernel services the system needs from the operating system: threads started with a
// priority, auto-reset events, a critical section, sleeps, the process command line,
// file reading and ending the process. One back end is linked in: platform/posix or
// platform/win32. Nothing here names an operating-system type; handles are opaque.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// ---- Threads -------------------------------------------------------------------------

enum class ThreadPriority { Normal, AboveNormal, Highest };

struct ThreadObject;
using ThreadHandle = ThreadObject*;

using ThreadBody = void (*)(void* param);

// Starts `body(param)` at once with the default stack size. Returns null when the thread
// could not be created. The thread is never joined; its handle only lets an owner wait for
// its end (WaitForThread) and must be released with CloseThreadHandle.
ThreadHandle StartThread(ThreadBody body, void* param, uint32_t* thread_id);

// Asks for a scheduling priority. A priority the system refuses (Linux without
// privileges) is not an error: the thread keeps running at the priority it has.
void SetThreadPriorityLevel(ThreadHandle thread, ThreadPriority priority);

enum class WaitResult { Signalled, TimedOut, Failed };

// Waits until the thread has ended, at most `timeout_ms`.
WaitResult WaitForThread(ThreadHandle thread, uint32_t timeout_ms);

// Releases the handle; the thread itself runs on.
void CloseThreadHandle(ThreadHandle thread);

// ---- Events --------------------------------------------------------------------------

struct EventObject;
using EventHandle = EventObject*;

// An unnamed auto-reset event, not signalled at creation. Null when creation failed.
EventHandle NewAutoResetEvent();
void SignalEvent(EventHandle event);
void ClearEvent(EventHandle event);
// Waits at most `timeout_ms` (kInfinite for no limit). A time-out never ends early.
// A successful wait consumes the signal.
WaitResult WaitForEvent(EventHandle event, uint32_t timeout_ms);
void CloseEvent(EventHandle event);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// ---- Critical section ----------------------------------------------------------------

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  struct Impl;
  Impl* impl_;
};

class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~ScopedCriticalSection() { section_.Leave(); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSection& section_;
};

// ---- Time ----------------------------------------------------------------------------

void SleepMs(uint32_t ms);

// Lets a test see the sleeps: once installed, `observer` is called with the length of
// every SleepMs, on the sleeping thread, just before it sleeps; the sleep itself is the
// same. Null removes it. Install it before the threads whose sleeps it is to see start.
using SleepObserver = void (*)(uint32_t ms);
void InstallSleepObserver(SleepObserver observer);

// Milliseconds from an arbitrary fixed point; only differences mean anything.
uint64_t MonotonicMs();

// ---- Command line --------------------------------------------------------------------

// The process command line in the Windows form: the program's own path first (quoted when
// it holds a blank), then the arguments separated by blanks. The Windows back end returns
// GetCommandLineA; the POSIX back end builds it from what SetProcessArguments was given.
const char* ProcessCommandLine();

// POSIX launchers call this once, before anything reads the command line: the program
// name becomes the real path of the running executable (so that the image is read from
// the program's own file however it was started) and `args` (without argv[0]) follow.
// Any back end may be given a replacement command line this way; the Windows launcher
// uses it after consuming its own options.
void SetProcessArguments(int argc, const char* const* args);
void SetProcessCommandLine(const std::string& line);

// Joins a program path and its arguments as a Windows command line would hold them: the
// program path in double quotes, then each argument, quoted when it holds a blank or a tab
// or is empty; the bytes of every part are kept. Pure; the POSIX back end and the tests use it.
std::string JoinCommandLine(const std::string& program, int argc, const char* const* args);

// The real path of the running executable (Linux: /proc/self/exe), or "" if unknown.
std::string RunningExecutablePath();

// ---- Files ---------------------------------------------------------------------------

struct FileObject;
using FileHandle = FileObject*;

// Opens an existing file for reading, sharing reading only. Null on failure, and then
// `system_words`, when given, holds the system's words for it ("No such file or directory").
// On POSIX only a regular file is opened, and the open never waits (on a FIFO).
FileHandle OpenFileForReading(const char* path, std::string* system_words = nullptr);
// Size in bytes, or -1 when it cannot be told.
int64_t FileSize(FileHandle file);
// Reads up to `length` bytes at `offset`; true and `*got` set when the read itself worked,
// else `system_words`, when given, holds the system's words for the failure.
bool ReadFileAt(FileHandle file, int64_t offset, void* buffer, uint32_t length, uint32_t* got,
                std::string* system_words = nullptr);
void CloseFile(FileHandle file);

// ---- Process -------------------------------------------------------------------------

// Ends the whole process at once with `code`, from any thread. Never returns.
[[noreturn]] void ExitProcessNow(int code);

// Ends the whole process at once after an error box that ends the program, with 0 unless a
// launcher set another code for that end (the Windows program's --exit-codes, whose caller
// must not read such an end as a success). Any thread. Never returns.
[[noreturn]] void ExitProcessAfterFatalError();
// Main thread, before the run.
void SetFatalErrorExitCode(int code);

}  // namespace platform
