#include "platform/posix/elevation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

// pkexec's own exit statuses: its dialog was dismissed, or the user was not authorised
// (or the program could not be run as root, which leaves the caller as unprivileged).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

}  // namespace

Elevation RunThroughPkexec(const std::string& pkexec, const std::string& program,
                           const std::vector<std::string>& args) {
  Elevation elevation;
  if (pkexec.empty() || pkexec[0] != '/' || program.empty() || program[0] != '/') {
    return elevation;
  }
  if (access(pkexec.c_str(), X_OK) != 0) return elevation;
  std::vector<const char*> argv{pkexec.c_str(), program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return elevation;
  if (child == 0) {
    // pkexec clears the environment itself and keeps only its own short list.
    execve(pkexec.c_str(), const_cast<char* const*>(argv.data()), environ);
    _exit(kPkexecNotAuthorised);
  }
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended < 0 && errno == EINTR);
  // The privileged run has happened, or may still be under way: it is not started again
  // without the rights.
  elevation.result = ElevationResult::Ran;
  if (ended != child) {
    elevation.exit_status = 1;
    return elevation;
  }
  if (!WIFEXITED(status)) {
    elevation.exit_status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return elevation;
  }
  const int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed || code == kPkexecNotAuthorised) {
    elevation.result = ElevationResult::Refused;
    return elevation;
  }
  elevation.exit_status = code;
  return elevation;
}

}  // namespace platform
