// One of our programs run as a child of the test, as a script or a second terminal would
// start it: standard input from /dev/null, its outputs kept in memory files (so that a
// child that writes much never blocks on a full pipe while the test waits for something
// else), every wait bounded. POSIX tests only.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  std::vector<std::string> args;
  // What the child's environment differs in from the test's own: the names removed, then
  // the values set.
  std::vector<std::string> unset;
  Environment set;
  bool merge_output = false;  // standard error into standard output, interleaved
};

// A run as a person without a desktop starts it: English messages (LANG=C.UTF-8), no
// display, no Qt platform and no session type named; then `environment` on top.
ChildOptions WithoutADisplay(std::vector<std::string> args, const Environment& environment = {});

struct ChildResult {
  int status = -1;         // exit status, 128 + N for signal N; -1 when it did not start or end
  bool timed_out = false;  // still running at the deadline, and killed
  std::string out;         // standard output (and standard error with merge_output)
  std::string err;
};

// A child started at construction; the destructor kills one that is still running.
class Child {
 public:
  Child(const std::string& program, const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits at most `seconds` for the child to end (killing it after that) and collects
  // what it wrote. Once only.
  ChildResult Wait(int seconds);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts `program` and waits for it (at most `seconds`).
ChildResult RunChild(const std::string& program, const ChildOptions& options, int seconds = 60);

struct ProgramRun {
  int status = -1;     // as ChildResult's: -1 when it timed out
  std::string output;  // standard output and standard error, interleaved
};

// Runs `program` with `args` in the test's own environment, at most 60 seconds, so that a
// program that blocks (on a FIFO, say) fails the case instead of hanging it.
ProgramRun RunBounded(const std::string& program, const std::vector<std::string>& args);

}  // namespace test_support
