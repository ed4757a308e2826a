#include "platform/posix/display_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel.h"

namespace platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The platform Qt will try first: QT_QPA_PLATFORM's first entry ("xcb;wayland" gives
// "xcb"); without one, X, unless the session says it is a Wayland one (Qt may then choose
// Wayland, and only Qt knows whether it does). An entry with arguments of its own
// ("xcb:display=:1") is left to Qt, as they may name another display.
std::string ChosenPlatform() {
  const std::string named = Environment("QT_QPA_PLATFORM");
  if (!named.empty()) {
    const std::string first = named.substr(0, named.find(';'));
    return first.find(':') == std::string::npos ? first : "";
  }
  return Environment("XDG_SESSION_TYPE") == "wayland" ? "" : "xcb";
}

// The X server's own answer to a connection with the user's credentials (the display and
// the authority file the environment names), through the library Qt's X platform uses.
int XServerLetsUsIn() {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return 0;  // then Qt's X platform cannot load either
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  if (connect == nullptr || has_error == nullptr || disconnect == nullptr) return 0;
  void* connection = connect(nullptr, nullptr);
  const bool opened = connection != nullptr && has_error(connection) == 0;
  disconnect(connection);
  return opened ? 1 : 0;
}

}  // namespace

std::string DisplayRefusal() {
  std::string named;
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const std::string value = Environment(name);
    if (value.empty()) continue;
    named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return "the display cannot be opened (" + (named.empty() ? "none named" : named) + ")";
}

bool TrueInChild(int (*probe)(), int wait_ms) {
  // The child holds the pipe's write end until it ends, so the parent's wait ends the
  // moment it does, however soon that is.
  int ended_pipe[2];
  if (pipe2(ended_pipe, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    // A library's own complaints would only repeat what the launcher says.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    close(ended_pipe[0]);
    _exit(probe() != 0 ? 0 : 1);
  }
  close(ended_pipe[1]);
  if (child < 0) {
    close(ended_pipe[0]);
    return false;
  }
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(wait_ms);
  pollfd ended{ended_pipe[0], POLLIN, 0};
  int ready = 0;
  for (uint64_t now = MonotonicMs();; now = MonotonicMs()) {
    const int remaining = now < deadline ? static_cast<int>(deadline - now) : 0;
    ready = poll(&ended, 1, remaining);
    if (ready >= 0 || errno != EINTR) break;
  }
  close(ended_pipe[0]);
  int status = 0;
  if (ready <= 0) kill(child, SIGKILL);  // not in time: its answer no longer counts
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ready > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DisplayVerdict ProbeDisplay(std::string* error) {
  const std::string platform = ChosenPlatform();
  DisplayVerdict verdict = DisplayVerdict::AskQt;
  if (platform == "offscreen" || platform == "minimal") {
    verdict = DisplayVerdict::Opens;
  } else if (platform == "xcb") {
    verdict = TrueInChild(XServerLetsUsIn, kDisplayProbeWaitMs) ? DisplayVerdict::Opens
                                                                : DisplayVerdict::DoesNotOpen;
  }
  if (verdict == DisplayVerdict::DoesNotOpen && error != nullptr) *error = DisplayRefusal();
  return verdict;
}

}  // namespace platform
