#include "platform/posix/interrupt_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/flash_safety.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGWINCH, SIGPIPE};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Lock-free, so that the handler may read it on any thread and stay async-signal-safe.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Changed only by Open and Close, which the hosts call on their own thread.
int g_read_fd = -1;
int g_opened = 0;
struct sigaction g_previous[kSignalCount];
// Changed only by CatchStops and ReleaseStops, on the same thread.
constexpr int kStopSignals[] = {SIGTSTP, SIGCONT};
bool g_stops_caught = false;
struct sigaction g_previous_stops[2];

void OnSignal(int number) {
  const int fd = g_write_fd.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  errno = saved;
}

struct sigaction CatchingAction() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

}  // namespace

int OpenInterruptPipe() {
  if (g_opened++ > 0) return g_read_fd;
  // Made once and kept for the process's life: a handler that has just read the write
  // end must never write into a descriptor that was closed (and perhaps reused) under it.
  if (g_read_fd < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_opened = 0;
      return -1;
    }
    g_read_fd = fds[0];
    g_write_fd.store(fds[1]);
  }
  TakeInterrupts();  // what arrived before this opening was meant for no one here
  const struct sigaction action = CatchingAction();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, &g_previous[i]);
  }
  return g_read_fd;
}

void CatchStops() {
  if (g_stops_caught || g_read_fd < 0) return;
  g_stops_caught = true;
  const struct sigaction action = CatchingAction();
  for (size_t i = 0; i < 2; ++i) {
    sigaction(kStopSignals[i], &action, &g_previous_stops[i]);
    // A program started with stops ignored (no job control) stays that way.
    if (g_previous_stops[i].sa_handler == SIG_IGN)
      sigaction(kStopSignals[i], &g_previous_stops[i], nullptr);
  }
}

void ReleaseStops() {
  if (!g_stops_caught) return;
  g_stops_caught = false;
  for (size_t i = 0; i < 2; ++i) sigaction(kStopSignals[i], &g_previous_stops[i], nullptr);
}

void StopAsAsked() {
  if (!g_stops_caught) return;
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t only_stop;
  sigemptyset(&only_stop);
  sigaddset(&only_stop, SIGTSTP);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &only_stop, &before);
  raise(SIGTSTP);  // the process stops here until it is continued
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const struct sigaction action = CatchingAction();
  sigaction(SIGTSTP, &action, nullptr);
}

void CloseInterruptPipe() {
  if (g_opened == 0 || --g_opened > 0) return;
  ReleaseStops();
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

Interrupts TakeInterrupts() {
  Interrupts taken;
  if (g_read_fd < 0) return taken;
  char bytes[64];
  ssize_t got;
  while ((got = read(g_read_fd, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == SIGINT) {
        ++taken.interrupts;
      } else if (bytes[i] == SIGWINCH) {
        taken.resized = true;
      } else if (bytes[i] == SIGTSTP) {
        ++taken.stops;
      } else if (bytes[i] == SIGCONT) {
        taken.continued = true;
      } else {
        taken.termination = bytes[i];
      }
    }
  }
  return taken;
}

const char* SignalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

const char* EndingWords(FlashPhase phase) {
  switch (phase) {
    case FlashPhase::NotStarted: return "nothing was written to the drive; the updater ends now";
    case FlashPhase::Running:
      return "the updater ends as soon as the flash is over. The drive must not be left now";
    case FlashPhase::Ended: return "the flash has ended; the updater ends now, without a restart";
  }
  return "";
}

std::string EndingNote(int signal, FlashPhase phase) {
  return std::string(SignalName(signal)) + " received: " + EndingWords(phase) + ".";
}

}  // namespace platform
