// A display that is named but cannot be opened: the program says so and runs its terminal
// front end, where Qt alone would have ended the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not end by itself
  std::string output;
};

// Runs the program with standard input from /dev/null and its output in one pipe,
// killed after `seconds`.
ProgramRun RunProgram(const char* display, int seconds) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("DISPLAY", display, 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(ODFLASH_PROGRAM, ODFLASH_PROGRAM, "--emulate=E=drive:rev=1.02", "/au",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  ProgramRun run;
  for (int waited = 0; waited < seconds * 10; ++waited) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  // The output ends a moment before the process does.
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; (ended = waitpid(pid, &status, WNOHANG)) == 0 && waited < 500; ++waited) {
    usleep(10 * 1000);
  }
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(DisplayFallback, AnUnreachableDisplayGetsTheTerminalFrontEndInstead) {
  // No X server listens on this display, so the Qt platform cannot open.
  const ProgramRun run = RunProgram(":917", 30);
  EXPECT_NE(run.status, 128 + SIGABRT) << run.output;
  EXPECT_NE(run.status, -1) << run.output;
  EXPECT_NE(run.output.find("odflash: the display cannot be opened (DISPLAY=:917): using the "
                            "terminal front end"),
            std::string::npos)
      << run.output;
  // The terminal front end's caption line, then the unpacked program's refusal.
  EXPECT_NE(run.output.find("== "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Incorrect file"), std::string::npos) << run.output;
}

}  // namespace
