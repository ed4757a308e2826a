/*
 * Spawns a program with its output going to memory files, waits for it against a deadline and
 * returns its status and text. The constructor creates the files and spawns; Wait polls, kills at
 * the deadline, reads the files and closes them. When a file cannot be created or the spawn fails,
 * pid_ stays at -1, and Wait then returns the default result, as it does when called a second
 * time. RunChild joins both steps, and RunBounded adds merged output and a fixed limit.
 */
#include "tests/support/posix/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

// The test's environment less `options.unset` and with `options.set` on top.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  auto named = [](const std::string& entry, const std::string& name) {
    // Compares the whole name up to its '=': for the name LANG the entry LANG=C matches, but
    // LANGUAGE=en does not, because its fifth character is U.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& name : options.unset) dropped = dropped || named(entry, name);
    // Inherited entries for a name in options.set go as well; otherwise the old value would stand
    // ahead of the new one in the list.
    for (const auto& [name, value] : options.set) dropped = dropped || named(entry, name);
    if (!dropped) entries.push_back(entry);
  }
  for (const auto& [name, value] : options.set) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into `words`, so those strings must stay alive and unchanged until the spawn.
// The closing null is the end mark that argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadAll(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
  // offset has to go back to 0 before reading. A descriptor of -1, as for standard error with
  // merge_output, gives an empty string.
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildOptions WithoutADisplay(std::vector<std::string> args, const Environment& environment) {
  ChildOptions options;
  options.args = std::move(args);
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                   "XDG_SESSION_TYPE"};
  options.set = {{"LANG", "C.UTF-8"}};
  options.set.insert(options.set.end(), environment.begin(), environment.end());
  return options;
}

Child::Child(const std::string& program, const ChildOptions& options) {
  out_fd_ = memfd_create("child-out", MFD_CLOEXEC);
  err_fd_ = options.merge_output ? -1 : memfd_create("child-err", MFD_CLOEXEC);
  if (out_fd_ < 0 || (!options.merge_output && err_fd_ < 0)) return;
  std::vector<std::string> argv_words{program};
  argv_words.insert(argv_words.end(), options.args.begin(), options.args.end());
  std::vector<std::string> environment = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_words);
  std::vector<char*> envp = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd_, 1);
  // With merge_output both streams share one open file and one offset, which keeps their writes in
  // the order they happened.
  posix_spawn_file_actions_adddup2(&actions, options.merge_output ? out_fd_ : err_fd_, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseIfOpen(out_fd_);
  CloseIfOpen(err_fd_);
}

ChildResult Child::Wait(int seconds) {
  ChildResult result;
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t ended = 0;
  for (;;) {
    // The child is asked before the clock, so one that has already ended is not reported as timed
    // out, even with `seconds` at 0.
    ended = waitpid(pid_, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended != 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    result.timed_out = true;
  } else if (ended == pid_ && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (ended == pid_ && WIFSIGNALED(status)) {
    // A child ended by SIGKILL from elsewhere, signal 9, gives 137; one killed above at the
    // deadline keeps -1.
    result.status = 128 + WTERMSIG(status);
  }
  // The system may reuse the id of a reaped child; clearing it keeps the destructor from killing
  // an unrelated process.
  pid_ = -1;
  result.out = ReadAll(out_fd_);
  result.err = ReadAll(err_fd_);
  CloseIfOpen(out_fd_);
  CloseIfOpen(err_fd_);
  return result;
}

ChildResult RunChild(const std::string& program, const ChildOptions& options, int seconds) {
  Child child(program, options);
  return child.Wait(seconds);
}

ProgramRun RunBounded(const std::string& program, const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.merge_output = true;
  const ChildResult result = RunChild(program, options, 60);
  return {result.status, result.out};
}

}  // namespace test_support
