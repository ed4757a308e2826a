#include "platform/qt/qt_platform_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// A remote display may be slow to answer; a display that does not answer at all must not
// hold the program for longer than this.
constexpr int kProbeWaitMs = 8000;

std::string NamedDisplay() {
  std::string named;
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return named.empty() ? "none named" : named;
}

}  // namespace

bool QtPlatformOpens(std::string* why) {
  const pid_t child = fork();
  if (child == 0) {
    // Qt's own complaints would only repeat what the launcher says.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    int argc = 1;
    char name[] = "odflash";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    _exit(0);
  }
  bool opened = false;
  if (child > 0) {
    int status = 0;
    int waited_ms = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && waited_ms < kProbeWaitMs) {
      usleep(10 * 1000);
      waited_ms += 10;
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    opened = ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!opened && why != nullptr) {
    *why = "the display cannot be opened (" + NamedDisplay() + ")";
  }
  return opened;
}

}  // namespace platform
